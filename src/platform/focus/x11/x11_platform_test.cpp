#include "platform/focus/x11/x11_platform.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "kernel/logging/testing.hpp"
#include "platform/focus/test_deadline.hpp"
#include "x11_fixture.hpp"

namespace sorvane::platform::focus {
namespace {

using namespace std::chrono_literals;
using testing::x11::TestWindow;
using testing::x11::WindowManagerStandIn;
using testing::x11::WindowOptions;
using testing::x11::XvfbServer;

// Counts calls of a hook and lets the test wait for the next one.
class Signal {
 public:
  std::function<void()> hook() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      cv_.notify_all();
    };
  }
  [[nodiscard]] bool wait_beyond(int seen) {
    std::unique_lock lock(mutex_);
    return sorvane::testing::wait_with_deadline(cv_, lock, [&] { return count_ > seen; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class X11Desktop : public ::testing::Test {
 protected:
  // A loaded test machine can take longer than the product's budget to
  // answer; only the test of a stalled server keeps that budget.
  std::unique_ptr<FocusPlatform> open(X11Options options = {.reply_budget = 10s}) {
    auto p = open_x11_platform(xvfb.display(), clock, std::move(options));
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? std::move(*p) : nullptr;
  }
  std::unique_ptr<TestWindow> window(WindowOptions o) { return std::make_unique<TestWindow>(xvfb.display(), o); }

  XvfbServer xvfb;
  std::unique_ptr<WindowManagerStandIn> wm = std::make_unique<WindowManagerStandIn>(xvfb.display());
  async::ManualClock clock;
};

TEST_F(X11Desktop, ReadsTheActiveWindowItsTitleAndItsProcess) {
  auto p = open();
  auto alpha = window({.cls = "editor-alpha", .title = "draft.txt - Editor"});
  wm->activate(alpha->window());
  const DesktopSample s = p->sample();
  ASSERT_TRUE(s.foreground);
  EXPECT_EQ(*s.foreground, (ForegroundFacts{alpha->window(), static_cast<Pid>(alpha->pid()),
                                            static_cast<Pid>(alpha->pid()), "draft.txt - Editor"}));
  EXPECT_TRUE(s.idle_ms);

  struct Case {
    std::string name;
    WindowOptions options;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"no _NET_WM_PID", {.title = "t", .extra = {"--pid", "none"}}, "t"},
      {"spoofed _NET_WM_PID", {.title = "t", .extra = {"--pid", "1"}}, "t"},
      {"another machine's pid", {.title = "t", .extra = {"--pid", "1", "--machine", "elsewhere"}}, "t"},
      {"Latin-1", {.title = "caf\xe9", .extra = {"--latin1-title"}}, "caf\xc3\xa9"},
      {"invalid UTF-8", {.title = "a\xff\xc3 b"}, "a\xef\xbf\xbd\xef\xbf\xbd b"},
      {"1 MiB", {.title = "ab", .extra = {"--title-repeat", "524288"}}, ""},
  };
  for (const Case& c : cases) {
    auto w = window(c.options);
    wm->activate(w->window());
    const DesktopSample got = p->sample();
    ASSERT_TRUE(got.foreground) << c.name;
    // The server's record of the client wins over what the window claims.
    EXPECT_EQ(got.foreground->process_id, static_cast<Pid>(w->pid())) << c.name;
    if (c.name == "1 MiB") {
      EXPECT_EQ(got.foreground->title.size(), 1024u);
    } else {
      EXPECT_EQ(got.foreground->title, c.title) << c.name;
    }
  }
}

TEST_F(X11Desktop, NoForegroundWithoutAUsableActiveWindow) {
  logging::LogCapture logs;
  auto p = open();
  auto gone = window({});
  const std::uint32_t stale = gone->window();
  gone->close();
  for (std::uint32_t value : {0u, wm->root(), stale}) {
    wm->set_active_value(value);
    EXPECT_FALSE(p->sample().foreground) << value;
  }
  wm->remove_active_property();
  EXPECT_FALSE(p->sample().foreground);
  EXPECT_FALSE(p->sample().foreground);
  std::size_t warnings = 0;
  for (const auto& line : logs.lines()) warnings += line.find("x11_no_active_window") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(X11Desktop, ProcessesAreNamedFromProc) {
  auto p = open();
  auto queries = p->process_queries();
  const std::filesystem::path copy = std::filesystem::temp_directory_path() / ("focus-copy-" + std::to_string(::getpid()));
  std::filesystem::copy_file(testing::x11::test_window_program(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  auto w = std::make_unique<TestWindow>(xvfb.display(), WindowOptions{}, copy.string());
  std::filesystem::remove(copy);
  auto path = queries->process_image_path(static_cast<Pid>(w->pid()));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->second, copy.string());  // " (deleted)" left off
  EXPECT_FALSE(path->first.exited());
  EXPECT_EQ(queries->process_exe_name(static_cast<Pid>(w->pid())), copy.filename().string().substr(0, 15));
  EXPECT_EQ(queries->version_names(path->second).display_name, copy.filename().string());

  const Pid pid = static_cast<Pid>(w->pid());
  w->close();
  EXPECT_TRUE(path->first.exited());
  EXPECT_FALSE(queries->process_image_path(pid));
  EXPECT_FALSE(queries->process_exe_name(pid));
}

TEST_F(X11Desktop, AStoppedServerCostsOnlyTheBudgetAndRecovers) {
  logging::LogCapture logs;
  auto p = open({.reply_budget = 250ms});
  auto alpha = window({.title = "alpha"});
  wm->activate(alpha->window());
  ASSERT_TRUE(p->sample().foreground);
  xvfb.pause();
  // Twice a second for three seconds: each sample ends empty within its
  // budget instead of waiting for the server.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(p->sample().foreground);
  xvfb.resume();
  // The server answers the stalled round first; a busy machine may need a
  // few rounds before a sample fits the budget again.
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) back = p->sample().foreground.has_value();
  EXPECT_TRUE(back);
  std::size_t warnings = 0;
  for (const auto& line : logs.lines()) warnings += line.find("x11_reply_timeout") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(X11Desktop, AKilledServerIsReconnectedAfterTheBackOff) {
  logging::LogCapture logs;
  Signal attempts;
  auto p = open({.reply_budget = 10s, .on_connect_attempt = attempts.hook()});
  wm.reset();
  xvfb.kill();
  EXPECT_FALSE(p->sample().foreground);
  EXPECT_TRUE(logs.contains("x11_connection_lost"));

  // Nothing is tried before the first two seconds have passed.
  clock.advance(1900ms);
  EXPECT_FALSE(p->sample().foreground);
  EXPECT_EQ(attempts.count(), 0);
  // The server is still gone: the attempt fails and the next waits longer.
  clock.advance(100ms);
  EXPECT_FALSE(p->sample().foreground);
  ASSERT_TRUE(attempts.wait_beyond(0));
  EXPECT_FALSE(p->sample().foreground);
  clock.advance(2s);
  EXPECT_FALSE(p->sample().foreground);
  EXPECT_EQ(attempts.count(), 1);

  xvfb.restart();
  wm = std::make_unique<WindowManagerStandIn>(xvfb.display());
  auto beta = window({.title = "beta"});
  wm->activate(beta->window());
  clock.advance(2s);
  EXPECT_FALSE(p->sample().foreground);
  ASSERT_TRUE(attempts.wait_beyond(1));
  const DesktopSample back = p->sample();
  ASSERT_TRUE(back.foreground);
  EXPECT_EQ(back.foreground->title, "beta");
}

TEST_F(X11Desktop, SessionWatchFollowsTheScreenSaver) {
  Signal changes;
  auto p = open({.reply_budget = 10s, .dpms_period = 20ms, .on_session_change = changes.hook()});
  auto flags = std::make_shared<SessionWatchFlags>();
  auto watch = p->start_session_watch(flags);
  ASSERT_TRUE(watch);

  int seen = changes.count();
  wm->force_screen_saver(true);
  ASSERT_TRUE(changes.wait_beyond(seen));
  EXPECT_TRUE(flags->locked.load());
  seen = changes.count();
  wm->force_screen_saver(false);
  ASSERT_TRUE(changes.wait_beyond(seen));
  EXPECT_FALSE(flags->locked.load());

  // Xvfb has no DPMS: the display is never taken for off there.
  EXPECT_FALSE(flags->display_off.load());
  watch.reset();
}

std::uint32_t pixel_rgb(const CapturedImage& image) {
  return (image.rgba[0] << 16) | (image.rgba[1] << 8) | image.rgba[2];
}

TEST_F(X11Desktop, CapturesTheWindowInFrontOrSaysWhyNot) {
  auto p = open();
  EXPECT_EQ(p->capture_foreground(std::nullopt).error().kind, ScreenshotError::Kind::no_foreground_window);

  auto beta = window({.title = "notes", .color = 0x20a040, .size = "120x80", .pos = "40,30"});
  wm->activate(beta->window());
  const Pid beta_pid = static_cast<Pid>(beta->pid());
  for (bool shm : {true, false}) {
    auto plain = open({.reply_budget = 10s, .use_shm = shm});
    auto image = plain->capture_foreground(beta_pid);
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image->width, 120u);
    EXPECT_EQ(image->height, 80u);
    EXPECT_EQ(pixel_rgb(*image), 0x20a040u);
    EXPECT_EQ(image->rgba[3], 255);
  }
  EXPECT_EQ(p->capture_foreground(beta_pid + 100000).error().text, skip_text::switched);

  auto big = window({.color = 0xff0000, .size = "7680x4320", .pos = "0,0"});
  wm->activate(big->window());
  auto whole = p->capture_foreground(std::nullopt);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->width, 1280u);  // clipped to the screen
  EXPECT_EQ(pixel_rgb(*whole), 0xff0000u);

  struct Case {
    std::string name;
    WindowOptions options;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"too wide", {.size = "7681x100"}, skip_text::too_large},
      {"unmapped", {.extra = {"--unmapped"}}, skip_text::not_capturable},
      {"iconic", {.extra = {"--iconic"}}, skip_text::not_capturable},
      {"desktop", {.extra = {"--type", "desktop"}}, skip_text::not_capturable},
      {"dock", {.extra = {"--type", "dock"}}, skip_text::not_capturable},
  };
  for (const Case& c : cases) {
    auto w = window(c.options);
    wm->activate(w->window());
    auto r = p->capture_foreground(static_cast<Pid>(w->pid()));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.text) << c.name;
  }

  // Covered by a window stacked above it.
  auto under = window({.pos = "500,500"});
  wm->activate(under->window());
  auto over = window({.pos = "550,550"});
  EXPECT_EQ(p->capture_foreground(static_cast<Pid>(under->pid())).error().text, skip_text::not_capturable);

  // This program's own window.
  const std::uint32_t own = wm->create_own_window(0x123456);
  wm->activate(own);
  EXPECT_EQ(p->capture_foreground(static_cast<Pid>(::getpid())).error().text, skip_text::own_window);
  EXPECT_EQ(p->capture_foreground(0).error().text, skip_text::no_trigger);

  auto direct = window({.extra = {"--direct-color"}});
  ASSERT_TRUE(direct->refusal().empty()) << "the server offers no other visual: " << direct->refusal();
  wm->activate(direct->window());
  EXPECT_EQ(p->capture_foreground(static_cast<Pid>(direct->pid())).error().text, skip_text::conversion_failed);
}

TEST(FocusPlatformChoice, UntrackableDesktopsSaySoWithoutConnecting) {
  logging::LogCapture logs;
  async::ManualClock clock;
  auto env_of = [](std::map<std::string, std::string> vars) -> EnvLookup {
    return [vars](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  using K = PlatformUnavailable::Kind;
  EXPECT_EQ(open_focus_platform(env_of({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}), clock).error(),
            (PlatformUnavailable{K::unsupported, "wayland_session"}));
  EXPECT_EQ(open_focus_platform(env_of({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}), clock).error(),
            (PlatformUnavailable{K::unsupported, "wayland_session"}));
  EXPECT_EQ(open_focus_platform(env_of({{"DISPLAY", ""}}), clock).error(),
            (PlatformUnavailable{K::unsupported, "no_x_display"}));
  EXPECT_EQ(open_focus_platform(env_of({{"DISPLAY", ":59999"}}), clock).error(),
            (PlatformUnavailable{K::failed, "x11_connect_failed"}));
  std::size_t unavailable = 0;
  for (const auto& line : logs.lines()) unavailable += line.find("focus tracking unavailable") != std::string::npos;
  EXPECT_EQ(unavailable, 3u);
  EXPECT_TRUE(logs.contains("wayland_session"));
}

}  // namespace
}  // namespace sorvane::platform::focus
