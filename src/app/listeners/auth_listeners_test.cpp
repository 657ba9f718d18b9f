#include "app/listeners/auth_listeners.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/json/text.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::session {
namespace {

using boost::asio::awaitable;

struct RecordingEvents : platform::EventSink {
  std::vector<std::string> lines;
  void emit(std::string_view event, std::optional<std::string_view> window, const json::Value& payload) override {
    lines.push_back(std::string(event) + "@" + std::string(window.value_or("*")) + " " + json::to_text(payload));
  }
};

// The shell runs its tasks on an executor that only moves when the test polls
// it, so "nothing was started" is a plain check.
class Listeners : public ::testing::Test {
 protected:
  Listeners() {
    SessionRuntimeHooks hooks;
    hooks.post_login_assembly = [this](platform::Shell& shell, LoggedInPayload p) -> awaitable<void> {
      EXPECT_EQ(&shell, &app);
      assemblies.push_back(std::move(p));
      co_return;
    };
    hooks.logout_task = [this](platform::Shell& shell, std::uint64_t epoch, bool forced) -> awaitable<void> {
      EXPECT_EQ(&shell, &app);
      logouts.emplace_back(epoch, forced);
      co_return;
    };
    register_auth_listeners(app, word, std::move(hooks));
  }

  void set_epoch(std::uint64_t epoch, bool committing = false) { word.raw().store(epoch << 1 | (committing ? 1 : 0)); }

  void announce(std::string_view event, std::string_view text) {
    auto payload = json::parse(text);
    ASSERT_TRUE(payload) << text;
    ASSERT_TRUE(app.emit_all(event, *payload));
    io.restart();
    io.run();
  }

  boost::asio::io_context io;
  RecordingEvents events;
  platform::Shell app{events, io.get_executor()};
  AuthLifecycleWord word;
  std::vector<LoggedInPayload> assemblies;
  std::vector<std::pair<std::uint64_t, bool>> logouts;
};

TEST_F(Listeners, CurrentSignInStartsAssembly) {
  set_epoch(3);
  announce(kLoggedInEvent, R"({"user_id":"u","auth_epoch":3,"extra":[1,2]})");
  // A shutdown commit in progress does not make it stale.
  set_epoch(3, true);
  announce(kLoggedInEvent, R"({"user_id":"u","auth_epoch":3})");
  EXPECT_EQ(assemblies, (std::vector<LoggedInPayload>{{"u", 3}, {"u", 3}}));
}

TEST_F(Listeners, StaleAnnouncementsAreDropped) {
  logging::LogCapture capture("debug");
  set_epoch(3);
  announce(kLoggedInEvent, R"({"user_id":"u","auth_epoch":2})");
  announce(kLoggedOutEvent, R"({"reason":"forced","auth_epoch":4})");
  EXPECT_TRUE(assemblies.empty());
  EXPECT_TRUE(logouts.empty());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("level":"DEBUG")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("message":"忽略已过期的登录装配事件","auth_epoch":2)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("message":"忽略已过期的登出 teardown 事件","auth_epoch":4)"), std::string::npos)
      << lines[1];
}

TEST_F(Listeners, UnreadableAnnouncementsAreLoggedWithoutTheirContent) {
  set_epoch(1);
  struct Case {
    std::string_view event;
    std::string text;
    std::string_view level;
  } cases[] = {
      {kLoggedInEvent, R"({"auth_epoch":1,"secret-key":"secret-value"})", "ERROR"},
      {kLoggedInEvent, R"({"user_id":"secret-value","auth_epoch":-1})", "ERROR"},
      {kLoggedInEvent, R"({"user_id":"secret-value","auth_epoch":1.5})", "ERROR"},
      {kLoggedInEvent, R"(["secret-value",1])", "ERROR"},
      {kLoggedOutEvent, R"({"auth_epoch":1,"secret-key":"secret-value"})", "WARN"},
      {kLoggedOutEvent, R"({"reason":"secret-value"})", "WARN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    logging::LogCapture capture;
    announce(c.event, c.text);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(R"("level":")") + std::string(c.level) + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.event == kLoggedInEvent ? "auth:logged_in payload 解析失败（内容已省略）"
                                                      : "auth:logged_out payload 解析失败"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("error":")"), std::string::npos) << lines[0];
    EXPECT_FALSE(capture.contains("secret-value"));
  }
  EXPECT_TRUE(assemblies.empty());
  EXPECT_TRUE(logouts.empty());
}

TEST_F(Listeners, OnlyTheExactReasonForcedIsForced) {
  set_epoch(5);
  struct Case {
    std::string reason;
    bool forced;
  } cases[] = {{"forced", true},   {"explicit", false}, {"FORCED", false}, {"Forced", false},
               {"forced ", false}, {"", false},         {"unknown", false}};
  std::vector<std::pair<std::uint64_t, bool>> expected;
  for (const Case& c : cases) {
    announce(kLoggedOutEvent, R"({"reason":")" + c.reason + R"(","auth_epoch":5})");
    expected.emplace_back(5, c.forced);
  }
  EXPECT_EQ(logouts, expected);
}

TEST_F(Listeners, ForcedNotifierAnnouncesAndStartsTheForcedLogout) {
  set_epoch(7);
  ForcedLogoutNotifier notify = make_forced_logout_notifier(app);
  notify(7, AccountSuspension{std::nullopt, "m"});
  notify(7, std::nullopt);
  io.restart();
  io.run();
  EXPECT_EQ(
      events.lines,
      (std::vector<std::string>{
          R"(auth:logged_out@* {"auth_epoch":7,"reason":"forced","suspension":{"ends_at_ms":null,"user_message":"m"}})",
          R"(auth:logged_out@* {"auth_epoch":7,"reason":"forced"})"}));
  // Each call is independent; the listener keeps no memory of earlier ones.
  EXPECT_EQ(logouts, (std::vector<std::pair<std::uint64_t, bool>>{{7, true}, {7, true}}));
}

}  // namespace
}  // namespace sorvane::session
