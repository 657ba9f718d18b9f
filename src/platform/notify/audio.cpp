#include "platform/notify/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvane::platform::notify {
namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kExtensible = 0xFFFE;

}  // namespace

std::expected<PcmWav, std::string> parse_pcm_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::unexpected("not a WAV file");
  }
  PcmWav wav;
  bool have_format = false;
  bool have_data = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size() && !have_data) {
    const std::string_view id = bytes.substr(at, 4);
    const std::size_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = std::min(size, bytes.size() - body);
    if (id == "fmt ") {
      if (available < 16) return std::unexpected("WAV format chunk too short");
      std::uint16_t tag = le16(bytes, body);
      if (tag == kExtensible && available >= 26) tag = le16(bytes, body + 24);
      if (tag != kPcm) return std::unexpected("WAV samples are not PCM");
      wav.channels = le16(bytes, body + 2);
      wav.rate = le32(bytes, body + 4);
      wav.bits = le16(bytes, body + 14);
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return std::unexpected("WAV data before its format");
      wav.samples = bytes.substr(body, available);
      have_data = true;
    }
    at = body + size + (size & 1);
    if (at < body) break;  // a size that wraps around
  }
  if (!have_format) return std::unexpected("WAV file without a format");
  if (!have_data) return std::unexpected("WAV file without samples");
  if (wav.bits != 8 && wav.bits != 16 && wav.bits != 24 && wav.bits != 32) {
    return std::unexpected("WAV sample size not supported");
  }
  if (wav.channels == 0 || wav.channels > 32 || wav.rate == 0 || wav.rate > 384'000) {
    return std::unexpected("WAV layout not supported");
  }
  const std::size_t frame = static_cast<std::size_t>(wav.channels) * (wav.bits / 8);
  wav.samples = wav.samples.substr(0, wav.samples.size() - wav.samples.size() % frame);
  return wav;
}

void scale_pcm(std::string& samples, std::uint16_t bits, double gain) {
  gain = std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0);
  if (gain >= 1.0) return;
  const std::size_t width = bits / 8;
  auto* p = reinterpret_cast<unsigned char*>(samples.data());
  for (std::size_t i = 0; i + width <= samples.size(); i += width) {
    if (bits == 8) {
      const double v = (static_cast<int>(p[i]) - 128) * gain;
      p[i] = static_cast<unsigned char>(static_cast<int>(v) + 128);
      continue;
    }
    // Little-endian signed, sign-extended from its width.
    std::int64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v |= static_cast<std::int64_t>(p[i + k]) << (8 * k);
    const std::int64_t sign = std::int64_t{1} << (bits - 1);
    v = (v ^ sign) - sign;
    v = static_cast<std::int64_t>(static_cast<double>(v) * gain);
    for (std::size_t k = 0; k < width; ++k) p[i + k] = static_cast<unsigned char>((v >> (8 * k)) & 0xFF);
  }
}

}  // namespace sorvane::platform::notify
