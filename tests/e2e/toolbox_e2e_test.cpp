// The toolbox through the `sorvane` binary on the real clock: signed out every
// command answers and refuses; signed in with "auth_login", the timer counts
// down a second a tick and pause, resume and reset each answer with their
// event, and the toolbox window opens; signing out ends the toolbox's loops.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "sorvane_process.hpp"
#include "feature/encryption/key_manager/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"

namespace sorvane::e2e {
namespace {

const std::string kU = "0b6bd7e0-4444-4ddd-8ddd-00000000000d";
const std::string kExpected = R"("expectedUserId":")" + kU + "\"";
const std::string kNotReady =
    R"("err":{"code":"not_ready","message":"toolbox feature 未就绪（未登录或 Context 未注入）","reason":null}})";

std::string user_json() {
  return R"({"id":")" + kU + R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":3})";
}

// `{"id":N,"window":"main","args":{...}}` with `inner` inside "args".
std::string args(const std::string& inner) { return R"(,"window":"main","args":{)" + inner + "}"; }

std::string pomodoro(const std::string& phase, bool running, bool paused) {
  return R"("pomodoro":{"phase":")" + phase + R"(","is_running":)" + (running ? "true" : "false") +
         R"(,"is_paused":)" + (paused ? "true" : "false") + ",";
}

bool is_timer(const std::string& line) { return line.starts_with(R"({"event":"toolbox:timer")"); }

class ToolboxBinary : public transport::testing::ServiceTest {
 protected:
  // The `n`th "toolbox:timer" line (from 1) that holds `part`.
  static std::optional<std::string> nth_timer(LiveSorvane& p, const std::string& part, int n = 1) {
    int seen = 0;
    return p.wait_line([&](const std::string& line) {
      return is_timer(line) && line.find(part) != std::string::npos && ++seen == n;
    });
  }
};

// Every toolbox command is bound in the binary; signed out, each refuses.
TEST_F(ToolboxBinary, SignedOutEveryCommandAnswersNotReady) {
  RunHome home;
  std::string input;
  const char* commands[] = {
      "toolbox_pomodoro_start",       "toolbox_pomodoro_pause",      "toolbox_pomodoro_resume",
      "toolbox_pomodoro_skip",        "toolbox_pomodoro_reset",      "toolbox_reminder_start",
      "toolbox_reminder_pause",       "toolbox_reminder_resume",     "toolbox_reminder_reset",
      "toolbox_config_get",           "toolbox_status_get",          "toolbox_reminders_list",
      "toolbox_todo_list",            "toolbox_todo_archive_completed", "toolbox_sessions_today"};
  int id = 0;
  for (const char* command : commands) {
    input += R"({"id":)" + std::to_string(++id) + R"(,"window":"main","cmd":")" + command + R"(","args":{)" +
             kExpected + "}}\n";
  }
  const Outcome run = run_sorvane(input, home.root(), {{"SORVANE_API_ENDPOINT", service().base_url()}});
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0) << run.error_output;
  id = 0;
  for (const char* command : commands) {
    const std::string prefix = R"({"id":)" + std::to_string(++id) + ",";
    std::string answer = "<no answer>";
    for (const std::string& line : run.lines) {
      if (line.starts_with(prefix)) answer = line;
    }
    EXPECT_EQ(answer, prefix + kNotReady) << command;
  }
}

TEST_F(ToolboxBinary, ATimerCountsDownOnTheRealClockAndAnswersEachCommand) {
  RunHome home;
  const std::int64_t now = std::time(nullptr);
  const std::string access = token::testing::jwt_at(kU, now, now + 3600, "A1");
  script("sorvane.v1.AuthService/Login", R"({"message":{"accessToken":")" + access +
                                             R"(","refreshToken":"R1-refresh-token","user":)" + user_json() + "}}");
  script(encryption::testing::kGetMyDek,
         encryption::testing::dek_reply(1, encryption::testing::key_text(0x07)));
  // The first sign-in needs the hidden applications.
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  auto p = LiveSorvane::start(home, {{},
                                     {{"SORVANE_API_ENDPOINT", service().base_url()},
                                      {"HOSTNAME", "e2e-host"},
                                      {"LANGUAGE", "en"}},
                                     {}});
  ASSERT_TRUE(p);

  // Signing in assembles the toolbox and announces it.
  auto login = p->call(1, "auth_login", args(R"("args":{"identifier":"ada@example.com","password":"pw-right-7"})"));
  ASSERT_TRUE(login) << p->error_text();
  ASSERT_TRUE(login->starts_with(R"({"id":1,"ok":)")) << *login;
  auto ready = p->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"toolbox:runtime-ready")"); });
  ASSERT_TRUE(ready) << p->error_text();
  EXPECT_EQ(*ready, R"({"event":"toolbox:runtime-ready","window":null,"payload":{"user_id":")" + kU + "\"}}");

  // The toolbox window opens from the main window and shows; "toolbox_open_main"
  // brings the main window forward with the deep link to the toolbox.
  EXPECT_EQ(p->call(20, "toolbox_window_open"), R"({"id":20,"ok":null})");
  EXPECT_EQ(p->call(21, "plugin:window|is_visible", R"(,"window":"main","args":{"label":"toolbox"})"),
            R"({"id":21,"ok":true})");
  EXPECT_EQ(p->call(22, "toolbox_window_open", R"(,"window":"toolbox")"), R"({"id":22,"err":"wrong_window"})");
  EXPECT_EQ(p->call(23, "toolbox_open_main", R"(,"window":"toolbox")"), R"({"id":23,"ok":null})");
  EXPECT_TRUE(p->wait_line([](const std::string& l) {
    return l == R"({"event":"deeplink:action","window":null,"payload":{"kind":"open_toolbox"}})";
  }));
  EXPECT_EQ(p->call(24, "plugin:window|is_visible"), R"({"id":24,"ok":true})");

  // Start: the answer, its event, then one event a second with a second less.
  EXPECT_EQ(p->call(2, "toolbox_pomodoro_start", args(kExpected)), R"({"id":2,"ok":{"os_permission_granted":true}})");
  // Ticks come a second apart on the schedule, but a loaded machine may wake
  // one late: the count only has to fall, by at least two within three ticks.
  const std::string running = pomodoro("focus", true, false);
  auto remaining_of = [&](const std::string& line) -> long {
    const auto at = line.find(running + R"("remaining_seconds":)");
    return is_timer(line) && at != std::string::npos ? std::stol(line.substr(at + running.size() + 20)) : -1;
  };
  ASSERT_TRUE(p->wait_line([&](const std::string& line) {
    const long r = remaining_of(line);
    return r >= 0 && r <= 1498;
  }));
  std::vector<long> remaining;
  for (const std::string& line : p->lines()) {
    if (const long r = remaining_of(line); r >= 0) remaining.push_back(r);
  }
  ASSERT_GE(remaining.size(), 3u);
  EXPECT_EQ(remaining[0], 1500) << "the start's own snapshot";
  for (std::size_t i = 1; i < remaining.size(); ++i) EXPECT_LE(remaining[i], remaining[i - 1]);

  // Pause, resume and reset each answer and send their snapshot.
  EXPECT_EQ(p->call(3, "toolbox_pomodoro_pause", args(kExpected)), R"({"id":3,"ok":null})");
  EXPECT_TRUE(nth_timer(*p, pomodoro("focus", true, true)));
  EXPECT_EQ(p->call(4, "toolbox_pomodoro_resume", args(kExpected)), R"({"id":4,"ok":null})");
  // The second running snapshot after the pause is the resume's (or a tick's).
  int after_pause = 0;
  bool paused_seen = false;
  EXPECT_TRUE(p->wait_line([&](const std::string& line) {
    if (!is_timer(line)) return false;
    if (line.find(pomodoro("focus", true, true)) != std::string::npos) paused_seen = true;
    return paused_seen && line.find(running) != std::string::npos && ++after_pause == 1;
  }));
  EXPECT_EQ(p->call(5, "toolbox_pomodoro_reset", args(kExpected)), R"({"id":5,"ok":null})");
  EXPECT_TRUE(nth_timer(*p, pomodoro("focus", false, false)));
  EXPECT_EQ(p->call(6, "toolbox_status_get", args(kExpected)).value_or("").find(pomodoro("focus", false, false)),
            std::string(R"({"id":6,"ok":{)").size());

  // Signing out ends the toolbox's loops; the commands refuse again.
  script("sorvane.v1.AuthService/Logout", R"({"message":{"ok":true}})");
  EXPECT_EQ(p->call(7, "auth_logout"), R"({"id":7,"ok":null})");
  EXPECT_EQ(p->call(8, "toolbox_status_get", args(kExpected)), R"({"id":8,)" + kNotReady);
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0) << p->error_text();
  std::size_t ended = 0;
  for (const std::string& line : home.log_lines()) ended += line.find("toolbox EngineLoop 退出（cancel）") != std::string::npos;
  EXPECT_EQ(ended, 1u);
}

}  // namespace
}  // namespace sorvane::e2e
