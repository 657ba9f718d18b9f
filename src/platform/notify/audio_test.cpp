#include "platform/notify/audio.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sorvane::platform::notify {
namespace {

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}

// A WAV file: format tag, channels, bits, then the given chunks after "fmt ".
std::string wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, const std::string& data,
                const std::string& extra_chunk = "") {
  std::string fmt;
  put16(fmt, tag);
  put16(fmt, channels);
  put32(fmt, 8000);
  put32(fmt, 8000u * channels * bits / 8);
  put16(fmt, static_cast<std::uint16_t>(channels * bits / 8));
  put16(fmt, bits);
  std::string body = "WAVE";
  body += "fmt ";
  put32(body, static_cast<std::uint32_t>(fmt.size()));
  body += fmt;
  body += extra_chunk;
  body += "data";
  put32(body, static_cast<std::uint32_t>(data.size()));
  body += data;
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

TEST(PcmWav, ReadsTheSamplesPastOtherChunksAndRefusesWhatIsNotIntegerPcm) {
  // An odd-sized chunk before the samples is padded to an even length.
  std::string list = "LIST";
  put32(list, 3);
  list += "abc";
  list += '\0';
  const std::string file = wav(1, 2, 16, std::string("\x01\x02\x03\x04\x05\x06", 6), list);
  auto ok = parse_pcm_wav(file);  // its samples point into the file
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->channels, 2);
  EXPECT_EQ(ok->rate, 8000u);
  EXPECT_EQ(ok->bits, 16);
  EXPECT_EQ(ok->samples, std::string("\x01\x02\x03\x04", 4)) << "a partial frame is dropped";

  const struct {
    std::string bytes;
    std::string why;
  } refused[] = {
      {"RIFF\0\0\0\0WAVX", "not a WAV file"},
      {"ID3\3", "not a WAV file"},
      {wav(3, 1, 32, "abcd"), "WAV samples are not PCM"},  // float samples
      {wav(1, 1, 12, "ab"), "WAV sample size not supported"},
      {wav(1, 0, 16, "ab"), "WAV layout not supported"},
      {std::string("RIFF\4\0\0\0WAVE", 12), "WAV file without a format"},
  };
  for (const auto& c : refused) {
    auto got = parse_pcm_wav(c.bytes);
    ASSERT_FALSE(got) << c.why;
    EXPECT_EQ(got.error(), c.why);
  }
}

TEST(PcmWav, GainScalesEachSampleWidthAroundItsMiddle) {
  std::string u8("\x00\x80\xFF", 3);
  scale_pcm(u8, 8, 0.5);
  EXPECT_EQ(u8, std::string("\x40\x80\xBF", 3));
  std::string s16;
  put16(s16, static_cast<std::uint16_t>(-1000));
  put16(s16, 1000);
  scale_pcm(s16, 16, 0.5);
  std::string want16;
  put16(want16, static_cast<std::uint16_t>(-500));
  put16(want16, 500);
  EXPECT_EQ(s16, want16);
  std::string s24("\x00\x00\x80", 3);  // the most negative 24-bit sample
  scale_pcm(s24, 24, 0.5);
  EXPECT_EQ(s24, std::string("\x00\x00\xC0", 3));
  std::string full = "\x10\x20";
  scale_pcm(full, 16, 1.0);
  EXPECT_EQ(full, "\x10\x20");
}

}  // namespace
}  // namespace sorvane::platform::notify
