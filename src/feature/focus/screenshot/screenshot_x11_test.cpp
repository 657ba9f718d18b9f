// The pipeline's capture and writer on an X11 desktop of the test's own:
// the window in front lands on disk as its two JPEG files, in its colour.
#include <gtest/gtest.h>

#include "app/focus_pipeline/screenshot_files.hpp"
#include "feature/focus/screenshot/jpeg_decode_testing.hpp"
#include "feature/focus/screenshot/screenshot_pair.hpp"
#include "kernel/fs/testing.hpp"
#include "platform/focus/x11/x11_platform.hpp"
#include "x11_fixture.hpp"

namespace sorvane::focus {
namespace {

using sorvane::testing::x11::TestWindow;
using sorvane::testing::x11::WindowManagerStandIn;
using sorvane::testing::x11::XvfbServer;

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
  const std::string s = fs::testing::read_file(p);
  return {s.begin(), s.end()};
}

TEST(ScreenshotOnX11, TheWindowInFrontIsWrittenInItsColour) {
  XvfbServer xvfb;
  WindowManagerStandIn wm(xvfb.display());
  async::ManualClock clock;
  auto opened = platform::focus::open_x11_platform(xvfb.display(), clock);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<platform::focus::FocusPlatform> platform = std::move(*opened);
  PlatformScreenshotCapture capture(platform);
  DiskScreenshotWriter writer;
  fs::testing::TempDir root;

  TestWindow beta(xvfb.display(), {.cls = "notes-beta", .title = "notes", .color = 0x2060c0, .size = "640x400"});
  wm.activate(beta.window());
  auto frame = capture.capture_foreground_frame(static_cast<std::uint32_t>(beta.pid()));
  ASSERT_TRUE(frame) << frame.error().debug();
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'718'000'000'123));
  const std::filesystem::path target = focus_pipeline::screenshot_file_path(root.path(), at);
  ASSERT_TRUE(writer.write_screenshot_files(target, *frame));

  const auto viewer = testing::decode_jpeg(bytes_of(target));
  const auto preview = testing::decode_jpeg(bytes_of(target.parent_path() / "1718000000123.thumb.jpg"));
  ASSERT_TRUE(viewer && preview);
  EXPECT_EQ(viewer->width, 640u);
  EXPECT_EQ(preview->width, 480u);
  EXPECT_TRUE(testing::near_rgb(viewer->centre_rgb, 0x2060c0)) << std::hex << viewer->centre_rgb;
  EXPECT_TRUE(testing::near_rgb(preview->centre_rgb, 0x2060c0)) << std::hex << preview->centre_rgb;

  // Another application came to the front after the request.
  TestWindow alpha(xvfb.display(), {.cls = "editor-alpha", .title = "draft.txt - Editor"});
  wm.activate(alpha.window());
  auto late = capture.capture_foreground_frame(static_cast<std::uint32_t>(beta.pid()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            (ScreenshotError{ScreenshotError::Kind::Capture, std::string(platform::focus::skip_text::switched)}));
}

}  // namespace
}  // namespace sorvane::focus
