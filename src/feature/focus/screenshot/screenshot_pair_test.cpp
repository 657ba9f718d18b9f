#include "feature/focus/screenshot/screenshot_pair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "feature/focus/screenshot/jpeg_decode_testing.hpp"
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
