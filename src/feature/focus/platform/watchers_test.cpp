#include "feature/focus/platform/watchers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "feature/focus/platform/foreground.hpp"
#include "feature/focus/platform/power_signal.hpp"
#include "feature/focus/platform/process_names.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;
using platform::focus::FakeFocusPlatform;
using platform::focus::SessionWatchFlags;

TEST(SessionFlags, AwayAndClearingByNewerInput) {
  SessionWatchFlags f;
  EXPECT_FALSE(read_away(f, 100));
  f.locked = true;
  EXPECT_TRUE(read_away(f, 100));
  f.locked = false;
  f.display_off_at = 500;
  f.display_off = true;
  EXPECT_TRUE(read_away(f, 400));
  EXPECT_TRUE(read_away(f, std::nullopt));
  EXPECT_FALSE(read_away(f, 501));  // input after the display went off
  EXPECT_FALSE(f.display_off.load());
  f.suspended_at = 0xFFFFFFF0u;
  f.suspended = true;
  EXPECT_FALSE(read_away(f, 5));  // after, in wrapping order
  f.disconnected = true;
  EXPECT_TRUE(read_away(f, 5));
}

TEST(PowerCallbacks, SuspendResumeAndDisplay) {
  SessionWatchFlags f;
  SystemResumedSignal signal;
  auto rx = signal.subscribe();
  const auto t0 = async::ManualClock::default_start;
  EXPECT_EQ(on_suspend_resume(&f, 4, 77, signal, t0), 0u);
  EXPECT_TRUE(f.suspended.load());
  EXPECT_EQ(f.suspended_at.load(), 77u);
  on_suspend_resume(&f, 0x12, 0, signal, t0);
  EXPECT_FALSE(f.suspended.load());
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), 1u);
  on_suspend_resume(&f, 7, 0, signal, t0 + 1s);  // within 5 s: counted once
  EXPECT_FALSE(rx.has_changed());
  on_suspend_resume(&f, 10, 0, signal, t0 + 6s);  // power status change: nothing
  EXPECT_FALSE(rx.has_changed());
  on_suspend_resume(&f, 8, 0, signal, t0 + 6s);
  EXPECT_EQ(rx.borrow_and_update(), 2u);
  on_suspend_resume(nullptr, 4, 0, signal, t0 + 20s);

  const std::uint8_t off[4] = {0, 0, 0, 0}, dimmed[4] = {2, 0, 0, 0};
  PowerSetting s_off{kSessionDisplayStatus, off};
  PowerSetting s_dim{kSessionDisplayStatus, dimmed};
  PowerSetting short_data{kSessionDisplayStatus, std::span(off, 3)};
  on_display_status(&f, 0x8013, &s_off, 40);
  EXPECT_TRUE(f.display_off.load());
  on_display_status(&f, 0x8013, &s_dim, 50);
  EXPECT_FALSE(f.display_off.load());
  EXPECT_EQ(f.display_off_at.load(), 40u);
  on_display_status(&f, 0x8013, &short_data, 60);
  EXPECT_FALSE(f.display_off.load());
  const std::uint8_t other_id[16] = {};
  PowerSetting other{other_id, off};
  on_display_status(&f, 0x8013, &other, 70);
  EXPECT_FALSE(f.display_off.load());
}

TEST(Foreground, ReadsTheSampleIdleAndAway) {
  FakeFocusPlatform fake;
  async::ManualClock clock;
  logging::LogCapture logs;
  FocusWatchers w = start_focus_watchers(fake);
  ASSERT_TRUE(w.session);
  EXPECT_TRUE(logs.contains("focus session watch started"));
  InputTimeReader reader(w.input);

  FocusSample none = read_foreground(fake, clock, &reader, w.flags.get());
  EXPECT_FALSE(none.window);
  EXPECT_FALSE(none.title);
  EXPECT_FALSE(none.idle);

  fake.set_foreground(3, 44, "", "/usr/bin/editor-alpha");
  fake.set_idle(1500);
  FocusSample s = read_foreground(fake, clock, &reader, w.flags.get());
  EXPECT_EQ(s.window, 3u);
  EXPECT_EQ(s.title, "");  // a window without a title is still a window
  EXPECT_EQ(s.process_id, 44u);
  EXPECT_EQ(s.idle, std::chrono::nanoseconds(1500ms));
  EXPECT_EQ(s.taken_at, clock.now());
  EXPECT_EQ(s.wall_time, kUnixEpochFileTime + 1'700'000'000ull * 10'000'000);
  EXPECT_FALSE(s.away);

  fake.lock(true, 0);
  EXPECT_TRUE(read_foreground(fake, clock, &reader, w.flags.get()).away);
  fake.lock(false, 0);
  fake.display_change(false, platform::focus::tick_of(clock.now()));
  EXPECT_TRUE(read_foreground(fake, clock, &reader, w.flags.get()).away);
  clock.advance(2s);
  fake.set_idle(0);  // input after the display went off
  EXPECT_FALSE(read_foreground(fake, clock, &reader, w.flags.get()).away);
  EXPECT_EQ(read_foreground(fake, clock, nullptr, nullptr).idle, std::chrono::nanoseconds(0));
}

TEST(ProcessNames, DisplayNamesAndPaintingDatabases) {
  EXPECT_EQ(executable_display_name("C:\\Apps\\my.tool.exe"), "my.tool");
  EXPECT_EQ(executable_display_name("/home/u/.hidden"), ".hidden");
  EXPECT_EQ(executable_display_name("/usr/bin/"), std::nullopt);

  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("focus-paint-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path a = root / "CELSYS", b = root / "CELSYSUserData";
  for (const fs::path& base : {a, b}) {
    fs::create_directories(base / "CLIPStudioCommon" / "DocumentDB");
    std::ofstream(base / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb") << "db";
  }
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(a / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb", now);
  fs::last_write_time(b / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb", now - 1h);
  fs::create_directory(a / "CLIPStudioPaintVer1_5_0");
  fs::create_directory(a / "ClipStudioPaintVer2_0_0");
  fs::create_directory(a / "Other");
  fs::last_write_time(a / "CLIPStudioPaintVer1_5_0", now - 2h);
  fs::last_write_time(a / "ClipStudioPaintVer2_0_0", now - 1h);
  auto found = painting_document_database(PaintDocumentSource::ClipStudio, {a, b});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->database, a / "CLIPStudioCommon" / "DocumentDB" / "DocumentOpen_paint.cmdb");
  EXPECT_EQ(found->version_folder, a / "ClipStudioPaintVer2_0_0");
  EXPECT_FALSE(painting_document_database(PaintDocumentSource::UdmPaint, {a, b}));
  EXPECT_EQ(diagnostic_name(PaintDocumentSource::UdmPaint), "UdmPaint");
  fs::remove_all(root);
}

}  // namespace
}  // namespace sorvane::focus
