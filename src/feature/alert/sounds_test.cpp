#include "feature/alert/sounds.hpp"

#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace sorvane::alert {
namespace {

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  const auto lo = static_cast<unsigned char>(wav[44 + 2 * i]);
  const auto hi = static_cast<unsigned char>(wav[45 + 2 * i]);
  return static_cast<std::int16_t>(lo | hi << 8);
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

TEST(BuiltinSounds, SizesEdgesAndPeakOfEveryRecipe) {
  BuiltinSoundCache cache;
  const std::pair<std::string_view, std::size_t> sizes[] = {
      {"sorvane.bell", 167'624},   {"sorvane.chime", 132'344}, {"sorvane.marimba", 97'064},
      {"sorvane.crystal", 123'524}, {"sorvane.pulse", 39'734},  {"sorvane.alarm", 202'904}};
  std::size_t total = 0;
  for (const auto& [id, size] : sizes) {
    auto wav = cache.get(id);
    ASSERT_NE(wav, nullptr) << id;
    ASSERT_EQ(wav->size(), size) << id;
    total += wav->size();
    const std::size_t n = (size - 44) / 2;
    EXPECT_EQ(sample_at(*wav, 0), 0) << id;
    EXPECT_EQ(sample_at(*wav, n - 1), 0) << id;
    int peak = 0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(sample_at(*wav, i))));
    EXPECT_EQ(peak, 23'592) << id;
  }
  EXPECT_EQ(total, 763'194u);
}

TEST(BuiltinSounds, PulseIsAMonoPcmWavFile) {
  BuiltinSoundCache cache;
  auto wav = cache.get("sorvane.pulse");
  ASSERT_NE(wav, nullptr);
  const std::string& b = *wav;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 39'726u);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  EXPECT_EQ(le32(b, 20), 1u | 1u << 16) << "PCM, one channel";
  EXPECT_EQ(le32(b, 24), 44'100u);
  EXPECT_EQ(le32(b, 28), 88'200u);
  EXPECT_EQ(le32(b, 32), 2u | 16u << 16);
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(le32(b, 40), 39'690u);
}

TEST(BuiltinSounds, EachIsMadeOnceAndSharedAfterwards) {
  BuiltinSoundCache cache;
  auto first = cache.get("sorvane.chime");
  auto second = cache.get("sorvane.chime");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(cache.synthesised(), 1u);
  for (std::string_view other : {"Sorvane.chime", "chime", "none", "custom", ""}) {
    EXPECT_EQ(cache.get(other), nullptr) << other;
  }
  EXPECT_EQ(cache.synthesised(), 1u);
}

TEST(ResolveAlertSound, FilesMustBeRegularFilesAndOtherIdsPlayNothing) {
  fs::testing::TempDir dir;
  const auto custom = dir.path() / "custom.mp3";
  std::ofstream(custom) << "ID3";
  std::filesystem::create_directory(dir.path() / "custom.wav");
  const auto media = dir.path() / "Media";
  std::filesystem::create_directory(media);
  std::ofstream(media / "Alarm01.wav") << "RIFF";
  const SystemSounds system{media};

  auto played = [&](std::string_view id, std::optional<std::filesystem::path> path,
                    const SystemSounds& sys) -> std::string {
    auto source = resolve_alert_sound(id, path, sys);
    if (!source) return "nothing";
    if (auto* f = std::get_if<FileSound>(&*source)) return "file " + f->path.filename().string();
    return "wav";
  };
  EXPECT_EQ(played("custom", custom, {}), "file custom.mp3");
  EXPECT_EQ(played("custom", dir.path() / "custom.wav", {}), "nothing") << "a folder";
  EXPECT_EQ(played("custom", std::nullopt, {}), "nothing");
  EXPECT_EQ(played("custom", dir.path() / "gone.mp3", {}), "nothing");
  EXPECT_EQ(played("windows.alarm01", std::nullopt, system), "file Alarm01.wav");
  EXPECT_EQ(played("windows.alarm02", std::nullopt, system), "nothing");
  EXPECT_EQ(played("windows.alarm01", std::nullopt, {}), "nothing") << "no system folder on this platform";
  EXPECT_EQ(played("sorvane.marimba", std::nullopt, {}), "wav");
  for (std::string_view id : {"none", "bell", "SORVANE.BELL", "windows.Alarm01"}) {
    EXPECT_EQ(played(id, custom, system), "nothing") << id;
  }
}

}  // namespace
}  // namespace sorvane::alert
