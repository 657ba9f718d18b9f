#include "feature/focus/tracker_commands/guards.hpp"

#include <gtest/gtest.h>

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;

TEST(DocPathGate, OneLookupAtATimeAndFiveSecondsApart) {
  async::ManualClock clock;
  DocPathGate gate(clock);
  const std::string cad = "AutoCAD.Application";
  const std::string ps = "Photoshop.Application";
  std::optional<DocPathPass> first = gate.try_begin(cad);
  ASSERT_TRUE(first);
  EXPECT_TRUE(gate.try_begin(ps));  // other identifiers are not blocked
  clock.advance(1s);
  EXPECT_FALSE(gate.try_begin(cad));  // in flight
  first.reset();
  EXPECT_FALSE(gate.try_begin(cad));  // ended, but only 1 s after its start
  clock.advance(3999ms);
  EXPECT_FALSE(gate.try_begin(cad));  // 4.999 s: 4 whole seconds
  clock.advance(1ms);
  auto again = gate.try_begin(cad);
  EXPECT_TRUE(again);
  EXPECT_FALSE(gate.try_begin(cad));  // the refusal left the running one in flight
  EXPECT_EQ(automation_identifier("C:\\Adobe\\PHOTOSHOP.EXE"), ps);
  EXPECT_EQ(automation_identifier("/opt/acad.exe"), cad);
  EXPECT_EQ(automation_identifier("/usr/bin/gimp"), std::nullopt);
}

TEST(TrackingGuards, BindRequestsToTheSessionSignedInNow) {
  const auto user = ids::new_uuid_v4();
  const auto session_a = ids::new_uuid_v4();
  const auto session_b = ids::new_uuid_v4();
  TrackingSettingsView state;
  const CommandError not_ready{"not_ready", "追踪设置尚未就绪，请先完成登录"};
  const CommandError changed{"session_changed", "当前登录账号已变化，请刷新追踪设置"};
  const CommandError ended{"session_changed", "截图请求属于已结束的账号会话，已跳过"};

  EXPECT_EQ(tracking_settings_for_session(state, user, session_a, "/home/u/.local/share/sorvane").error(), not_ready);
  EXPECT_EQ(current_screenshot_session(state).error(), not_ready);

  state.load({"/home/u/.local/share/sorvane", user, session_b, 3});
  struct Case {
    const char* name;
    ids::Uuid session;
    std::filesystem::path dir;
    bool passes;
  };
  const Case cases[] = {
      {"the same session", session_b, "/home/u/.local/share/sorvane", true},
      {"a trailing separator is the same path", session_b, "/home/u/.local/share/sorvane/", true},
      {"doubled separators are the same path", session_b, "/home/u//.local/share/sorvane", true},
      {"an earlier session of the same user", session_a, "/home/u/.local/share/sorvane", false},
      {"another data folder", session_b, "/home/v/.local/share/sorvane", false},
  };
  for (const auto& c : cases) {
    auto r = tracking_settings_for_session(state, user, c.session, c.dir);
    EXPECT_EQ(r.has_value(), c.passes) << c.name;
    if (!r) EXPECT_EQ(r.error(), changed) << c.name;
  }
  EXPECT_EQ(current_screenshot_session(state), (ScreenshotSession{user, 3}));
  EXPECT_EQ(screenshot_root_matches("/shots/u", "/shots/v").error(), ended);
  EXPECT_TRUE(screenshot_root_matches("/shots/u", "/shots/u/"));
  state.end_session();
  EXPECT_EQ(current_screenshot_session(state).error(), ended);
}

TEST(TrackingGuards, ListsAndBackupErrors) {
  auto lists = document_app_lists({" Krita.exe ", "", "  "}, {"GIMP"});
  EXPECT_EQ(lists, (ListPair{{"krita.exe"}, {"gimp"}}));
  EXPECT_EQ(cmd_error_local_backup(LocalBackupFailure::cancelled), (CommandError{"cancelled", "备份已停止"}));
  EXPECT_EQ(cmd_error_local_backup(LocalBackupFailure::other), (CommandError{"db_error", "无法读取或保存备份进度"}));
}

}  // namespace
}  // namespace sorvane::focus
