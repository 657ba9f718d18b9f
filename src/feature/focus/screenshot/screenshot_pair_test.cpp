#include "feature/focus/screenshot/screenshot_pair.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>

#include "app/focus_pipeline/screenshot_files.hpp"
#include "feature/focus/screenshot/jpeg_decode_testing.hpp"
#include "feature/focus/screenshot/jpeg_limit.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus {
namespace {

namespace stdfs = std::filesystem;
namespace ft = sorvane::fs::testing;
using Kind = ScreenshotError::Kind;
using platform::focus::FakeFocusPlatform;

TEST(ScreenshotFileNames, ViewerPreviewOrInvalid) {
  using K = ScreenshotFileKind;
  struct Case {
    std::string_view name;
    ScreenshotFileName want;
  };
  const Case cases[] = {
      {"1718000000123.jpg", {1718000000123, K::viewer}},
      {"1718000000123.thumb.jpg", {1718000000123, K::preview}},
      {"0.jpg", {0, K::viewer}},
      {"18446744073709551615.jpg", {18446744073709551615u, K::viewer}},
      {"18446744073709551616.jpg", {}},
      {"01.jpg", {}},
      {".jpg", {}},
      {".thumb.jpg", {}},
      {"12a.jpg", {}},
      {"+12.jpg", {}},
      {"12.JPG", {}},
      {"12.jpeg", {}},
      {"12.thumb.png", {}},
      {"1\xff.jpg", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_screenshot_file_name(c.name), c.want) << c.name;
}

class PairWriter : public ::testing::Test {
 protected:
  stdfs::path day() { return root.path() / "2026-12-18"; }
  stdfs::path target() { return day() / "1718000000123.jpg"; }
  stdfs::path preview() { return day() / "1718000000123.thumb.jpg"; }
  ft::TempDir root;
  const ScreenshotFrame frame{{0xFF, 0xD8, 1, 2, 3}, {0xFF, 0xD8, 9}};
};

TEST_F(PairWriter, WritesBothFilesInTheDayFolderAndRemovesThem) {
  ASSERT_TRUE(write_screenshot_pair(target(), frame));
  EXPECT_EQ(ft::read_file(target()), std::string("\xFF\xD8\x01\x02\x03", 5));
  EXPECT_EQ(ft::read_file(preview()), std::string("\xFF\xD8\x09", 3));
  EXPECT_EQ(ft::mode_of(target()) & 0777, 0600u);
  // A second frame of the same millisecond never replaces the first.
  const ScreenshotFrame other{{1}, {2}};
  auto again = write_screenshot_pair(target(), other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::UnsafePath);  // its preview is there
  stdfs::remove(preview());
  again = write_screenshot_pair(target(), other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Kind::Io);
  EXPECT_EQ(ft::read_file(target()).size(), 5u);

  ASSERT_TRUE(write_screenshot_pair(day() / "5.jpg", frame));
  remove_screenshot_pair(day() / "5.jpg");
  EXPECT_FALSE(stdfs::exists(day() / "5.jpg"));
  EXPECT_FALSE(stdfs::exists(day() / "5.thumb.jpg"));
  remove_screenshot_pair(day() / "5.jpg");  // gone already: nothing happens
  EXPECT_TRUE(stdfs::exists(target()));
}

// A preview that cannot be written leaves no partial file, and the viewer
// stays: the screenshot is still good without it.
TEST_F(PairWriter, AFailedPreviewKeepsTheViewerAndWarns) {
  logging::LogCapture logs;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;  // larger files fail with EFBIG
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ScreenshotFrame big_preview{{0xFF, 0xD8, 1}, std::vector<std::uint8_t>(1000, 7)};
  const auto written = write_screenshot_pair(target(), big_preview);
  const ScreenshotFrame big_viewer{std::vector<std::uint8_t>(1000, 7), {1}};
  const auto refused = write_screenshot_pair(day() / "9.jpg", big_viewer);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_TRUE(written);
  EXPECT_EQ(ft::read_file(target()).size(), 3u);
  EXPECT_FALSE(stdfs::exists(preview()));
  EXPECT_TRUE(logs.contains("截图缩略图写入失败"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ScreenshotError{Kind::Io, std::strerror(EFBIG)}));
  EXPECT_FALSE(stdfs::exists(day() / "9.jpg"));
  EXPECT_FALSE(stdfs::exists(day() / "9.thumb.jpg"));
}

TEST_F(PairWriter, RefusedTargetsWriteNothing) {
  stdfs::create_directories(root.path() / "elsewhere");
  stdfs::create_symlink(root.path() / "elsewhere", root.path() / "linked-day");
  ft::write_file(root.path() / "file-day", "x");
  stdfs::create_directories(day());
  ft::write_file(preview(), "old");
  struct Case {
    stdfs::path target;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {day() / "", Kind::UnsafePath, "截图目标文件名缺失"},
      {day() / "shot.jpg", Kind::UnsafePath, "截图目标文件名不合法"},
      {day() / "7.thumb.jpg", Kind::UnsafePath, "截图主目标不是 viewer 文件"},
      {"7.jpg", Kind::UnsafePath, "截图目标缺少日期目录"},
      {root.path() / "linked-day" / "7.jpg", Kind::UnsafePath,
       "日期目录不是常规目录: " + (root.path() / "linked-day").string()},
      {root.path() / "file-day" / "7.jpg", Kind::UnsafePath,
       "日期目录不是常规目录: " + (root.path() / "file-day").string()},
      {target(), Kind::UnsafePath, "截图缩略图目标已存在: " + preview().string()},
      // Only one level is made: the screenshot root must be there.
      {root.path() / "missing" / "day" / "7.jpg", Kind::Io, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    auto r = write_screenshot_pair(c.target, frame);
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error(), (ScreenshotError{c.kind, c.text})) << c.target;
  }
  EXPECT_TRUE(stdfs::is_empty(root.path() / "elsewhere"));
  EXPECT_FALSE(stdfs::exists(target()));
  EXPECT_FALSE(stdfs::exists(root.path() / "7.jpg"));
}

TEST(ScreenshotDates, LocalThenUtcThenTheNeighbouringDays) {
  const std::uint64_t ms = 1'718'000'000'123;  // 2024-06-10T06:13:20.123Z
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  const std::string local = focus_pipeline::screenshot_file_path("/r", at).parent_path().filename().string();
  std::vector<std::string> want{local};
  for (std::string day : {"2024-06-10", "2024-06-09"}) {
    if (day != local) want.push_back(day);
  }
  EXPECT_EQ(screenshot_date_candidates(ms), want);
  // 22:30 UTC: the next UTC day is reached within 14 hours.
  const auto late = screenshot_date_candidates(1'718'058'600'000);  // 2024-06-10T22:30:00Z
  EXPECT_NE(std::find(late.begin(), late.end(), "2024-06-11"), late.end());
  // The system clock ends in 2262.
  EXPECT_FALSE(screenshot_date_candidates(9'223'372'036'854).empty());
  EXPECT_TRUE(screenshot_date_candidates(9'223'372'036'855).empty());
  EXPECT_TRUE(screenshot_date_candidates(UINT64_MAX).empty());
}

TEST_F(PairWriter, ImportsAnOldJpegOnceAndRefusesWhatIsNotOne) {
  const std::uint32_t w = 64, h = 48;
  std::vector<std::uint8_t> rgb;
  for (std::uint32_t i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {0xc0, 0x40, 0x20});
  const std::vector<std::uint8_t> old = *encode_jpeg(rgb, w, h, 90);
  const std::uint64_t ms = 1'718'000'000'123;
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  const stdfs::path target = focus_pipeline::screenshot_file_path(root.path(), at);

  const auto store = imported_screenshot_store();
  EXPECT_EQ(store(root.path(), ms, old), focus_pipeline::ImportOutcome::Imported);
  const std::string viewer = ft::read_file(target);
  const auto decoded = testing::decode_jpeg({viewer.begin(), viewer.end()});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, w);
  EXPECT_TRUE(testing::near_rgb(decoded->centre_rgb, 0xc04020)) << std::hex << decoded->centre_rgb;
  EXPECT_TRUE(stdfs::exists(target.parent_path() / "1718000000123.thumb.jpg"));
  EXPECT_EQ(store(root.path(), ms, old), focus_pipeline::ImportOutcome::AlreadyPresent);

  // A viewer of that time in another candidate day counts as present too.
  const std::uint64_t other = ms + 1;
  const std::string day = screenshot_date_candidates(other).back();
  ft::write_file(root.path() / day / "1718000000124.jpg", "x");
  EXPECT_EQ(import_screenshot_image(root.path(), other, old), true);

  auto garbage = import_screenshot_image(root.path(), ms + 2, std::vector<std::uint8_t>{'P', 'K', 3, 4});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, Kind::Image);
  EXPECT_EQ(import_screenshot_image(root.path(), UINT64_MAX, old).error().kind, Kind::UnsafePath);
  std::vector<std::uint8_t> cut(old.begin(), old.begin() + 20);
  EXPECT_FALSE(import_screenshot_image(root.path(), ms + 3, cut));
}

// A bitmap of `w` × `h` pixels of one colour, as BGRX.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
  std::vector<std::uint8_t> px;
  px.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    px.insert(px.end(), {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                         static_cast<std::uint8_t>(rgb >> 16), 0});
  }
  return px;
}

TEST(PlatformCapture, EncodesViewerAndPreviewOrSaysWhyNot) {
  auto platform = std::make_shared<FakeFocusPlatform>(1);
  PlatformScreenshotCapture capture(platform);
  EXPECT_EQ(capture.capture_foreground_frame(40).error(), (ScreenshotError{Kind::NoScreen, {}}));

  platform->set_foreground(7, 40, "notes", "notes-beta");
  platform->set_window_pixels(7, {0, 0, 2400, 1200}, solid(2400, 1200, 0x20a040));
  auto frame = capture.capture_foreground_frame(40);
  ASSERT_TRUE(frame) << frame.error().debug();
  const auto viewer = testing::decode_jpeg(frame->full);
  const auto preview = testing::decode_jpeg(frame->thumbnail);
  ASSERT_TRUE(viewer && preview);
  EXPECT_EQ(viewer->width, 1920u);
  EXPECT_EQ(viewer->height, 960u);
  EXPECT_EQ(preview->width, 480u);
  EXPECT_EQ(preview->height, 240u);
  EXPECT_TRUE(testing::near_rgb(viewer->centre_rgb, 0x20a040)) << std::hex << viewer->centre_rgb;
  EXPECT_TRUE(testing::near_rgb(preview->centre_rgb, 0x20a040)) << std::hex << preview->centre_rgb;

  EXPECT_EQ(capture.capture_foreground_frame(41).error(),
            (ScreenshotError{Kind::Capture, std::string(platform::focus::skip_text::switched)}));
  platform->fail_render(7);
  EXPECT_EQ(capture.capture_foreground_frame(40).error().kind, Kind::Capture);
}

}  // namespace
}  // namespace sorvane::focus
