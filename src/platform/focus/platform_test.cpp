#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/focus/capture_rules.hpp"
#include "platform/focus/fake_platform.hpp"
#include "platform/focus/process.hpp"
#include "platform/focus/thread_name.hpp"
#include "platform/focus/title_text.hpp"

namespace sorvane::platform::focus {
namespace {

TEST(CaptureGeometry, HintsClipsAndLimits) {
  struct Case {
    Rect window;
    std::optional<Size> hint;
    std::optional<Rect> frame;
    std::optional<CaptureGeometry> expected;
    std::string_view skip = {};
  };
  const Case cases[] = {
      {{0, 0, 800, 600}, Size{1200, 900}, {}, CaptureGeometry{0, 0, 1200, 900, 1200, 900}},
      {{0, 0, 800, 600}, Size{820, 615}, {}, CaptureGeometry{0, 0, 800, 600, 800, 600}},
      {{0, 0, 800, 600}, Size{1200, 600}, {}, CaptureGeometry{0, 0, 800, 600, 800, 600}},
      {{100, 100, 500, 400}, {}, Rect{110, 100, 490, 390}, CaptureGeometry{10, 0, 380, 290, 400, 300}},
      // Frame bounds that miss the window give the whole bitmap.
      {{0, 0, 100, 100}, {}, Rect{200, 200, 300, 300}, CaptureGeometry{0, 0, 100, 100, 100, 100}},
      {{0, 0, 7680, 4320}, {}, {}, CaptureGeometry{0, 0, 7680, 4320, 7680, 4320}},
      {{0, 0, 4320, 7680}, {}, {}, CaptureGeometry{0, 0, 4320, 7680, 4320, 7680}},
      {{0, 0, 7681, 100}, {}, {}, {}, skip_text::too_large},
      {{0, 0, 4321, 4321}, {}, {}, {}, skip_text::too_large},
      {{5, 5, 5, 50}, {}, {}, {}, skip_text::empty_window},
  };
  for (const Case& c : cases) {
    CaptureGeometry g;
    auto refusal = capture_geometry(c.window, c.hint, c.frame, g);
    if (c.expected) {
      EXPECT_FALSE(refusal);
      EXPECT_EQ(g, *c.expected) << c.window.right;
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->text, c.skip);
    }
  }
}

TEST(CaptureGeometry, CropConvertsBgrxToRgba) {
  const std::vector<std::uint8_t> bgrx{10, 20, 30, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
  auto image = crop_bgrx(bgrx.data(), bgrx.size(), {1, 0, 1, 2, 2, 2});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 9, 9, 9, 255}));
  EXPECT_EQ(crop_bgrx(bgrx.data(), bgrx.size(), {0, 0, 1, 1, 2, 2})->rgba,
            (std::vector<std::uint8_t>{30, 20, 10, 255}));
  EXPECT_FALSE(crop_bgrx(bgrx.data(), bgrx.size(), {1, 1, 2, 1, 2, 2}));
  EXPECT_FALSE(crop_bgrx(bgrx.data(), bgrx.size() - 1, {0, 0, 1, 1, 2, 2}));
  EXPECT_FALSE(crop_bgrx(bgrx.data(), bgrx.size(), {0, 0, 0, 1, 2, 2}));
  EXPECT_FALSE(crop_bgrx(bgrx.data(), bgrx.size(), {UINT32_MAX, 0, 2, 1, 2, 2}));
}

TEST(CaptureRules, FirstMatchWins) {
  const WindowFacts shown;
  auto text = [](std::optional<ScreenshotError> e) { return e ? e->text : std::string("capture"); };
  EXPECT_EQ(text(capture_refusal(0, 50, 50, shown)), skip_text::no_trigger);
  EXPECT_EQ(text(capture_refusal(50, 50, 50, shown)), skip_text::own_window);
  EXPECT_EQ(text(capture_refusal(std::nullopt, 50, 50, shown)), skip_text::own_window);
  EXPECT_EQ(text(capture_refusal(7, 8, 50, shown)), skip_text::switched);
  EXPECT_EQ(text(capture_refusal(7, 7, 50, {.iconic = true})), skip_text::not_capturable);
  EXPECT_EQ(text(capture_refusal(7, 7, 50, {.visible = false})), skip_text::not_capturable);
  EXPECT_EQ(text(capture_refusal(7, 7, 50, {.shell = true})), skip_text::not_capturable);
  EXPECT_EQ(text(capture_refusal(7, 0, 50, shown)), skip_text::unknown_process);
  EXPECT_EQ(text(capture_refusal(std::nullopt, 7, 50, shown)), "capture");
}

TEST(Titles, DecodingAndTheUnitLimit) {
  EXPECT_EQ(title_from_utf8("ok \xe7\xbc\x96"), "ok \xe7\xbc\x96");
  EXPECT_EQ(title_from_utf8("a\xff" "b\xe7\xbc"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(title_from_latin1("caf\xe9"), "caf\xc3\xa9");
  EXPECT_EQ(title_from_utf8(std::string(2000, 'x')).size(), 1024u);
  // A character outside the basic plane takes two units and is not split.
  EXPECT_EQ(title_from_utf8("ab\xf0\x9f\x98\x80", 3), "ab");
  EXPECT_EQ(title_from_utf8("ab\xf0\x9f\x98\x80", 4), "ab\xf0\x9f\x98\x80");
}

TEST(ThreadNames, CutToLinuxLimit) {
  EXPECT_EQ(thread_name_for_linux("focus-session"), "focus-session");
  EXPECT_EQ(thread_name_for_linux("focus-names-detail-0"), "focus-names-det");
  EXPECT_EQ(thread_name_for_linux("focus-名前-xxxxx"), "focus-名前-xx");
  EXPECT_EQ(thread_name_for_linux("focus-名前-xxxxx").size(), 15u);
  EXPECT_EQ(thread_name_for_linux("focus-ab-名前名前"), "focus-ab-名前");
}

TEST(SessionFlags, DisplayAndPowerNotes) {
  SessionWatchFlags f;
  note_display_state(f, 0, 100);
  EXPECT_TRUE(f.display_off.load());
  EXPECT_EQ(f.display_off_at.load(), 100u);
  note_display_state(f, 2, 200);  // dimmed counts as on and keeps the tick
  EXPECT_FALSE(f.display_off.load());
  EXPECT_EQ(f.display_off_at.load(), 100u);
  EXPECT_TRUE(dpms_display_off(true, 3));
  EXPECT_FALSE(dpms_display_off(true, 0));
  EXPECT_FALSE(dpms_display_off(false, 3));
}

TEST(Processes, HandlesTellWhenTheProcessEnded) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto queries = linux_process_queries();
  auto opened = queries->process_image_path(static_cast<Pid>(child));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->first.exited());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(opened->first.exited());
  EXPECT_FALSE(queries->process_image_path(0));

  const auto table = read_process_table();
  auto self = std::find_if(table.begin(), table.end(), [](const ProcessEntry& e) {
    return e.pid == static_cast<Pid>(::getpid());
  });
  ASSERT_NE(self, table.end());
  EXPECT_EQ(self->parent, static_cast<Pid>(::getppid()));
  EXPECT_FALSE(self->exe_name.empty());
  EXPECT_LE(read_process_table("/proc", 3).size(), 3u);
}

TEST(FakePlatform, ScriptsTheDesktop) {
  FakeFocusPlatform fake(99);
  EXPECT_FALSE(fake.sample().foreground);
  fake.set_foreground(7, 40, "notes - Beta", "/opt/beta/notes-beta");
  fake.set_idle(1500);
  EXPECT_EQ(fake.sample(), (DesktopSample{ForegroundFacts{7, 40, 40, "notes - Beta"}, 1500}));
  fake.fail_next_samples(1);
  EXPECT_EQ(fake.sample(), DesktopSample{});
  EXPECT_TRUE(fake.sample().foreground);
  EXPECT_EQ(fake.samples_taken(), 4);

  auto flags = std::make_shared<SessionWatchFlags>();
  auto watch = fake.start_session_watch(flags);
  fake.lock(true, 5);
  fake.suspend(9);
  fake.display_change(false, 11);
  EXPECT_TRUE(flags->locked && flags->suspended && flags->display_off);
  EXPECT_EQ(flags->suspended_at.load(), 9u);
  fake.resume();
  EXPECT_FALSE(flags->suspended.load());

  auto q = fake.process_queries();
  EXPECT_EQ(q->process_image_path(40)->second, "/opt/beta/notes-beta");
  EXPECT_EQ(q->process_exe_name(40), "notes-beta");
  fake.hide_process_path(40);
  EXPECT_FALSE(q->process_image_path(40));
  EXPECT_EQ(q->process_exe_name(40), "notes-beta");

  std::vector<std::uint8_t> pixels(4 * 4 * 4, 0);
  pixels[0] = 200;  // blue of the first pixel
  fake.set_window_pixels(7, {0, 0, 4, 4}, pixels);
  auto image = fake.capture_foreground(40);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba[2], 200);
  EXPECT_EQ(fake.capture_foreground(41).error().text, skip_text::switched);
  fake.fail_render(7);
  EXPECT_EQ(fake.capture_foreground(40).error().text, skip_text::capture_failed);
  fake.clear_foreground();
  EXPECT_EQ(fake.capture_foreground(40).error().kind, ScreenshotError::Kind::no_foreground_window);
}

}  // namespace
}  // namespace sorvane::platform::focus
