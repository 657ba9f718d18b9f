// Built with -ffp-contract=off: the samples are pinned, and a fused
// multiply-add would round differently.

#include "feature/alert/sounds.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace sorvane::alert {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kRate = 44100.0f;
constexpr float kAttackSamples = 176.4f;  // 4 ms
constexpr std::uint32_t kFadeSamples = 1323;  // 30 ms
constexpr float kPeak = 0.72f;

std::vector<Note> alarm_notes() {
  std::vector<Note> notes;
  for (float start : {0.0f, 0.16f, 0.7f, 0.86f, 1.4f, 1.56f}) notes.push_back({start, 1046.5f, 1.0f});
  return notes;
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

const std::array<BuiltinSound, 6>& builtin_sounds() {
  static const std::array<BuiltinSound, 6> sounds{{
      {"sorvane.bell",
       83'790,
       {{0.0f, 783.99f, 1.0f}, {0.28f, 1174.66f, 0.85f}},
       {{1.0f, 1.0f, 1.1f}, {2.0f, 0.45f, 0.55f}, {3.01f, 0.2f, 0.35f}, {4.2f, 0.1f, 0.22f}}},
      {"sorvane.chime",
       66'150,
       {{0.0f, 1318.51f, 1.0f}, {0.32f, 1046.5f, 0.9f}},
       {{1.0f, 1.0f, 0.8f}, {2.0f, 0.28f, 0.35f}, {3.0f, 0.08f, 0.2f}}},
      {"sorvane.marimba",
       48'510,
       {{0.0f, 1046.5f, 1.0f}, {0.12f, 1318.51f, 0.9f}, {0.24f, 1567.98f, 0.95f}},
       {{1.0f, 1.0f, 0.32f}, {4.0f, 0.22f, 0.05f}, {10.0f, 0.04f, 0.02f}}},
      {"sorvane.crystal",
       61'740,
       {{0.0f, 2093.0f, 0.8f}, {0.07f, 2637.02f, 0.75f}, {0.14f, 3135.96f, 0.7f}},
       {{1.0f, 1.0f, 0.7f}, {2.76f, 0.18f, 0.25f}}},
      {"sorvane.pulse", 19'845, {{0.0f, 990.0f, 1.0f}, {0.16f, 990.0f, 1.0f}}, {{1.0f, 1.0f, 0.07f}}},
      {"sorvane.alarm",
       101'430,
       alarm_notes(),
       {{1.0f, 1.0f, 0.1f}, {3.0f, 0.3f, 0.1f}, {5.0f, 0.12f, 0.1f}}},
  }};
  return sounds;
}

const BuiltinSound* find_builtin_sound(std::string_view id) {
  for (const BuiltinSound& s : builtin_sounds()) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::vector<std::int16_t> synthesize(const BuiltinSound& sound) {
  const std::uint32_t n = sound.samples;
  std::vector<float> acc(n, 0.0f);
  for (const Note& note : sound.notes) {
    const float at = note.start_s * kRate;
    const std::uint32_t start = at > 0.0f ? static_cast<std::uint32_t>(at) : 0;
    if (start >= n) continue;
    const float omega = note.hz * kTwoPi;
    for (std::uint32_t i = 0; start + i < n; ++i) {
      const float t = static_cast<float>(i) / kRate;
      float value = 0.0f;
      for (const Partial& p : sound.partials) {
        value += p.amplitude * std::exp(-t / p.decay_s) * std::sin(p.ratio * omega * t);
      }
      const float attack = std::min(static_cast<float>(i) / kAttackSamples, 1.0f);
      acc[start + i] += attack * value * note.gain;
    }
  }
  for (std::uint32_t k = 0; k < kFadeSamples && k < n; ++k) {
    acc[n - 1 - k] *= static_cast<float>(k) / static_cast<float>(kFadeSamples);
  }
  float peak = 0.0f;
  for (float v : acc) {
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  }
  const float scale = peak > 0.0f ? kPeak / peak : 0.0f;
  std::vector<std::int16_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float scaled = acc[i] * scale;
    if (std::isnan(scaled)) continue;  // stays 0
    float v = std::clamp(scaled, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    out[i] = static_cast<std::int16_t>(v);
  }
  return out;
}

std::string encode_wav(const std::vector<std::int16_t>& samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  put32(out, data + 36);
  out += "WAVE";
  out += "fmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // one channel
  put32(out, kSampleRate);
  put32(out, kSampleRate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::shared_ptr<const std::string> BuiltinSoundCache::get(std::string_view id) {
  const BuiltinSound* sound = find_builtin_sound(id);
  if (sound == nullptr) return nullptr;
  // Held through the synthesis: a second request waits for the first.
  std::lock_guard lock(mutex_);
  for (const auto& [key, bytes] : entries_) {
    if (key == sound->id) return bytes;
  }
  auto bytes = std::make_shared<const std::string>(encode_wav(synthesize(*sound)));
  entries_.emplace_back(sound->id, bytes);
  return bytes;
}

std::size_t BuiltinSoundCache::synthesised() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

BuiltinSoundCache& builtin_sound_cache() {
  static BuiltinSoundCache cache;
  return cache;
}

const std::array<std::pair<std::string_view, std::string_view>, 5>& system_sound_files() {
  static const std::array<std::pair<std::string_view, std::string_view>, 5> files{{
      {"windows.notify", "Windows Notify System Generic.wav"},
      {"windows.calendar", "Windows Notify Calendar.wav"},
      {"windows.alarm01", "Alarm01.wav"},
      {"windows.alarm02", "Alarm02.wav"},
      {"windows.alarm03", "Alarm03.wav"},
  }};
  return files;
}

std::optional<SoundSource> resolve_alert_sound(std::string_view id,
                                               const std::optional<std::filesystem::path>& custom_path,
                                               const SystemSounds& system, BuiltinSoundCache& cache) {
  if (id == "custom") {
    if (custom_path && is_regular(*custom_path)) return FileSound{*custom_path};
    return std::nullopt;
  }
  for (const auto& [sound_id, file] : system_sound_files()) {
    if (id != sound_id) continue;
    if (!system.media_dir) return std::nullopt;
    std::filesystem::path path = *system.media_dir / file;
    if (is_regular(path)) return FileSound{std::move(path)};
    return std::nullopt;
  }
  if (auto bytes = cache.get(id)) return WavSound{std::move(bytes)};
  return std::nullopt;
}

}  // namespace sorvane::alert
