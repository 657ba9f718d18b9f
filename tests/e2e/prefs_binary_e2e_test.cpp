// Preferences that keep working offline, through the `sorvane` binary: signed
// in with "auth_login" against the service double and its UserService model,
// edited while the service is away, carried over by the session's 30-second
// sync on the real clock, killed with SIGKILL (also between a push and its
// clean write) and started again.

#include <gtest/gtest.h>

#include <csignal>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "prefs_scenario.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

using namespace std::chrono_literals;
using namespace prefs;

const std::string kUpdatePreferences = "sorvane.v1.UserService/UpdatePreferences";
// Longer than one 30-second tick of the session's loops.
constexpr auto kTickWait = 60s;

bool log_has(const RunHome& home, std::string_view text) {
  for (const std::string& line : home.log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class PrefsBinary : public PrefsServiceTest {
 protected:
  std::size_t calls(const std::string& method, std::size_t at_least = 0) {
    auto text = service().requests(method, at_least, at_least > 0 ? kTickWait : 5s);
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(*text)->find("requests")->as_array().size() : 0;
  }
  std::filesystem::path data_db() override {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.local())) {
      if (e.path().filename() == "data.db" && e.path().parent_path().filename() == kU) return e.path();
    }
    return {};
  }
  std::unique_ptr<LiveSorvane> start() {
    // Debug lines: without a focus tracker in the build, the poll config's
    // push says so only there.
    auto run = LiveSorvane::start(
        home_, {{}, {{"SORVANE_API_ENDPOINT", service().base_url()}, {"SORVANE_LOG", "debug"}}, {}});
    EXPECT_TRUE(run) << "the binary did not start";
    return run;
  }
  static std::string ask(LiveSorvane& run, int id, const std::string& cmd, const std::string& args) {
    run.send(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + cmd + R"(","args":)" + args + "}");
    return run.answer(id).value_or("<no answer>");
  }
  // Waits for the `n`th line equal to `line`.
  static bool nth_line(LiveSorvane& run, const std::string& line, int n) {
    int seen = 0;
    return run.wait_line([&](const std::string& l) { return l == line && ++seen == n; }).has_value();
  }
  // Waits for `second` right after `first`, both after the first `from` lines.
  static bool pair_after(LiveSorvane& run, std::size_t from, const std::string& first, const std::string& second) {
    std::size_t at = 0;
    bool after_first = false;
    return run
        .wait_line([&](const std::string& l) {
          const bool counts = at++ >= from;
          const bool found = counts && after_first && l == second;
          after_first = counts && l == first;
          return found;
        })
        .has_value();
  }
  // The sync's "prefs:changed" once its push of the preferences row, past
  // the first `pushes` calls, reached the double.
  bool synced_after_push(LiveSorvane& run, std::size_t pushes) {
    if (calls(kUpdatePreferences, pushes + 1) <= pushes) return false;
    std::size_t at = 0;
    const std::size_t from = run.lines().size();
    return run.wait_line([&](const std::string& l) { return at++ >= from && l == kPrefsChanged; }).has_value();
  }
  // SIGKILL, as a crash would end it.
  static void kill(std::unique_ptr<LiveSorvane>& run) {
    run->signal(SIGKILL);
    run->wait_exit();
    run.reset();
  }
  static int count_lines(LiveSorvane& run, const std::string& line) {
    int n = 0;
    for (const auto& l : run.lines()) n += l == line;
    return n;
  }

  RunHome home_;
};

TEST_F(PrefsBinary, OfflineEditsReachTheServiceAndSurviveAKill) {
  seed_account();
  auto run = start();
  ASSERT_TRUE(run);
  ASSERT_NE(ask(*run, 100, "auth_login", kLoginArgs).find("\"ok\""),
            std::string::npos);
  ASSERT_TRUE(nth_line(*run, kPrefsChanged, 1)) << "the first sync round's";

  // 1.
  EXPECT_EQ(ask(*run, 1, "user_get_preferences", "{}"), ok(1, kSeeded));

  // 2. The service goes away; every change stays here, dirty.
  model(R"({"offline":true})");
  int prefs_events = count_lines(*run, kPrefsChanged);
  EXPECT_EQ(ask(*run, 2, "user_update_preferences", kEditArgs), ok(2, kEdited));
  EXPECT_TRUE(nth_line(*run, kPrefsChanged, ++prefs_events));
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT focus_app_whitelist_json, local_dirty FROM local_user_preferences")),
            (std::tuple<std::string, std::int64_t>{R"(["beta.exe","alpha.exe"])", 1}));
  EXPECT_EQ(ask(*run, 3, "user_pinned_rooms_set", R"({"roomIds":["{)" + upper(kR1) + R"(}","x"]})"),
            R"({"id":3,"ok":[")" + kR1 + R"("]})");
  EXPECT_EQ(ask(*run, 4, "app_settings_upsert", kUpsertArgs), ok(4, kUpsertAnswer));
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 1);
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_app_settings WHERE bundle_id='beta.exe'"), 1);
  EXPECT_EQ(ask(*run, 5, "user_get_preferences", "{}"), ok(5, kEdited));
  // The next tick's push meets the dropped service.
  const std::size_t attempts = calls(kUpdatePreferences);
  ASSERT_GT(calls(kUpdatePreferences, attempts + 1), attempts) << "no sync tick while the service was away";

  // 3. Another device changes the account meanwhile.
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo","notifyDailySummary":false},"pinnedRooms":[")" + kR2 + R"("]}})");

  // 4. The service is back: the next tick carries everything over.
  const std::size_t before = methods().size();
  const std::size_t lines_offline = run->lines().size();
  model(R"({"offline":false})");
  ASSERT_TRUE(pair_after(*run, lines_offline, kPrefsChanged, kSettingsChanged)) << "no sync within a tick";
  EXPECT_TRUE(in_order(methods(before), sync_order()))
      << json::to_text(json::to_value(methods(before)));
  const json::Array pushes = recorded(kUpdatePreferences);
  ASSERT_GE(pushes.size(), 2u);
  EXPECT_EQ(json::to_text(*pushes[pushes.size() - 2].find("request")), kPreferencesPush);
  EXPECT_EQ(json::to_text(*pushes[pushes.size() - 1].find("request")), rooms_push(kR1));
  EXPECT_GE(count_lines(*run, kPrefsChanged), prefs_events + 1);
  expect_rows_synced();
  EXPECT_EQ(ask(*run, 6, "user_get_preferences", "{}"), ok(6, kSynced));

  // 5. Hiding an application, online: the mirror and both events, in order.
  const std::size_t lines_before = run->lines().size();
  EXPECT_EQ(ask(*run, 7, "app_settings_set_blacklisted", kHideArgs), ok(7, kHideAnswer));
  ASSERT_TRUE(run->wait_line([&](const std::string& l) { return l == kHiddenGamma; }));
  const Lines all = run->lines();
  EXPECT_TRUE(in_order(Lines(all.begin() + static_cast<std::ptrdiff_t>(lines_before), all.end()), {kPrefsChanged, kHiddenGamma}));
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT bundle_id, hidden_until_ms IS NULL FROM app_blacklist_intervals")),
            (std::tuple<std::string, std::int64_t>{"gamma.exe", 1}));
  EXPECT_EQ(row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  EXPECT_TRUE(log_has(home_, "local-first app settings sync failed; dirty state retained"));
  // The poll config is pushed: to the poll loop, or to none while no
  // tracker runs.
  EXPECT_TRUE(log_has(home_, "已推送统一 PollLoopConfig") || log_has(home_, "push_poll_config：PollLoop 接收端已关闭"));

  // 6. Offline again, a change, and the process is killed before any sync.
  model(R"({"offline":true})");
  EXPECT_EQ(ask(*run, 8, "user_pinned_rooms_set", R"({"roomIds":[")" + kR3 + R"("]})"), R"({"id":8,"ok":[")" + kR3 + R"("]})");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 1);
  kill(run);
  model(R"({"offline":false})");
  script("sorvane.v1.UserService/GetMe", R"({"message":{"user":)" + kUser + "}}");

  // The stored sign-in comes back and its first sync pushes the rooms; the
  // service takes them, but its answer waits, and the process is killed
  // before the row is written clean.
  model(R"({"hold":"UpdatePreferences"})");
  std::size_t pushes_before = calls(kUpdatePreferences);
  run = start();
  ASSERT_TRUE(run);
  ASSERT_EQ(calls(kUpdatePreferences, pushes_before + 1), pushes_before + 1) << "no push after the restart";
  kill(run);
  model(R"({"release":"UpdatePreferences"})");
  EXPECT_EQ(json::to_text(*model_state().find("pinnedRooms")), "[\"" + kR3 + "\"]");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 1);

  // Started again, it pushes once more and the service ends in the same state.
  pushes_before = calls(kUpdatePreferences);
  run = start();
  ASSERT_TRUE(run);
  ASSERT_TRUE(synced_after_push(*run, pushes_before)) << "the stored sign-in came back and synced";
  EXPECT_EQ(json::to_text(*recorded(kUpdatePreferences).back().find("request")), rooms_push(kR3));
  EXPECT_EQ(json::to_text(*model_state().find("pinnedRooms")), "[\"" + kR3 + "\"]");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 0);

  // 7. Signed out: nothing to answer from.
  script("sorvane.v1.AuthService/Logout", R"({"message":{}})");
  ask(*run, 9, "auth_logout", "{}");
  EXPECT_EQ(ask(*run, 10, "user_get_preferences", "{}"), R"({"id":10,"err":)" + kNotReady + "}");
  run->close_input();
  EXPECT_EQ(run->wait_exit(), 0);
}

}  // namespace
}  // namespace sorvane::e2e
