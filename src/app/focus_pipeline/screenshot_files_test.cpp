#include "app/focus_pipeline/screenshot_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kernel/fs/testing.hpp"

namespace sorvane::focus_pipeline {
namespace {

namespace stdfs = std::filesystem;

class LegacyScreenshots : public ::testing::Test {
 protected:
  void SetUp() override { stdfs::create_directories(legacy); }
  stdfs::path file(const stdfs::path& p, std::uintmax_t size) {
    std::ofstream(p, std::ios::binary).put('j');
    stdfs::resize_file(p, size);
    return p;
  }

  fs::testing::TempDir dir;
  stdfs::path legacy = dir / "legacy";
};

TEST_F(LegacyScreenshots, APlainFileOfAtMost32MiBInsideTheRootIsRead) {
  const auto at_limit = file(legacy / "a.jpg", kMaxLegacyScreenshotBytes);
  const auto over = file(legacy / "b.jpg", kMaxLegacyScreenshotBytes + 1);
  const auto small = file(legacy / "c.jpg", 10);
  const auto outside = file(dir / "outside.jpg", 10);
  stdfs::create_symlink(outside, legacy / "link.jpg");
  stdfs::create_directories(legacy / "folder.jpg");
  struct Case {
    const char* what;
    stdfs::path primary, fallback;
    std::optional<std::size_t> read;
  };
  const Case cases[] = {
      {"exactly 32 MiB", at_limit, {}, kMaxLegacyScreenshotBytes},
      {"32 MiB and a byte", over, {}, std::nullopt},
      {"a folder first", legacy / "folder.jpg", small, 10},
      {"a link out of the root", legacy / "link.jpg", {}, std::nullopt},
      {"a file outside the root", outside, {}, std::nullopt},
      {"through a folder outside the root", legacy / ".." / "outside.jpg", {}, std::nullopt},
      {"missing", legacy / "none.jpg", legacy / "none2.jpg", std::nullopt},
  };
  for (const Case& c : cases) {
    auto bytes = read_legacy_screenshot_source(c.primary, c.fallback, legacy);
    ASSERT_EQ(bytes.has_value(), c.read.has_value()) << c.what;
    if (bytes) EXPECT_EQ(bytes->size(), *c.read) << c.what;
  }
}

TEST_F(LegacyScreenshots, TheImportHandsTheBytesToTheStoreOrReportsThemMissing) {
  file(legacy / "a.jpg", 10);
  std::vector<std::tuple<stdfs::path, std::uint64_t, std::size_t>> stored;
  StoreImportedScreenshot store = [&](const stdfs::path& root, std::uint64_t ms, std::vector<std::uint8_t> bytes) {
    stored.emplace_back(root, ms, bytes.size());
    return std::expected<ImportOutcome, ScreenshotError>(ImportOutcome::Imported);
  };
  LegacyScreenshotJob job{legacy / "missing.jpg", legacy / "a.jpg", legacy, dir / "managed", 250};
  EXPECT_EQ(import_legacy_screenshot_file(job, store), ImportOutcome::Imported);
  job.fallback = legacy / "missing2.jpg";
  EXPECT_EQ(import_legacy_screenshot_file(job, store), ImportOutcome::SourceMissing);
  EXPECT_EQ(stored, (std::vector<std::tuple<stdfs::path, std::uint64_t, std::size_t>>{{dir / "managed", 250, 10}}));
}

}  // namespace
}  // namespace sorvane::focus_pipeline
