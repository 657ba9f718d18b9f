// An achievement's card, laid out, shown and closed seven seconds on: in one
// process through the JSON-lines bridge, the real router and the alert
// commands, with a signed-in session's lease and the manual clock; and
// through the binary, signed in against the service double. The test plays
// the pop-up's page.

#include "feature/alert/testing.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "lib/bridge/json_lines.hpp"
#include "sorvane_process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace sorvane::e2e {
namespace {

const std::string kAchievementArgs =
    R"({"args":{"title":" First focus ","body":"25 minutes",)"
    R"("badges":[{"art":"focus_1","group":"focus","frame":"gold","stars":1}]}})";
const std::string kCardLine =
    R"({"event":"alert:popup","window":"alert-popup","payload":[{"id":1,"kind":"achievement",)"
    R"("source":"Achievement","title":"First focus","body":"25 minutes","buttons":[],)"
    R"("close_label":"Close","badges":[{"art":"focus_1","group":"focus","frame":"gold","stars":1}]}]})";
const std::string kLayoutArgs = R"({"height":148,"devicePixelRatio":1})";
const std::string kEmptyLine = R"({"event":"alert:popup","window":"alert-popup","payload":[]})";

class AlertPopupThroughBridge : public ::testing::Test {
 protected:
  AlertPopupThroughBridge() {
    EXPECT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    w_ = std::make_unique<alert::testing::AlertWorld>(nullptr, bridge_.get());
    bridge_->attach(w_->shell);
  }
  ~AlertPopupThroughBridge() override {
    w_.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // The next `n` output lines, sorted.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      std::string line;
      char c;
      while (::read(out_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
      got.push_back(line);
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<alert::testing::AlertWorld> w_;
};

TEST_F(AlertPopupThroughBridge, AnAchievementCardIsLaidOutShownAndClosesAfterSevenSeconds) {
  auto lease = w_->sign_in();
  bridge_->handle_line(R"({"id":1,"window":"main","cmd":"alert_show_achievement","args":)" + kAchievementArgs + "}");
  EXPECT_EQ(lines(1), std::vector<std::string>{kCardLine});
  EXPECT_FALSE(w_->popup_visible());

  bridge_->handle_line(R"({"id":2,"window":"alert-popup","cmd":"alert_popup_layout","args":)" + kLayoutArgs + "}");
  EXPECT_EQ(lines(2), (std::vector<std::string>{R"({"id":1,"ok":"popup"})", R"({"id":2,"ok":null})"}));
  EXPECT_TRUE(w_->popup_visible());
  EXPECT_EQ(w_->shell.windows().state("alert-popup")->position, (platform::PhysicalPosition{1532, 1040 - 12 - 148}));

  w_->sleepers(1);
  w_->clock->advance(std::chrono::seconds(7));
  EXPECT_EQ(lines(1), std::vector<std::string>{kEmptyLine});
  EXPECT_FALSE(w_->popup_visible());
  bridge_->handle_line(R"({"id":3,"window":"alert-popup","cmd":"alert_popup_state","args":{}})");
  EXPECT_EQ(lines(1), std::vector<std::string>{R"({"id":3,"ok":[]})"});
}


// The same through the binary, signed in with "auth_login" against the
// double: the session's lease comes from the sign-in, and the card's seven
// seconds pass on the real clock.
class AlertPopupThroughTheBinary : public transport::testing::ServiceTest {};

TEST_F(AlertPopupThroughTheBinary, AnAchievementCardIsLaidOutShownAndClosesAfterSevenSeconds) {
  const std::string u = "0b6bd7e0-5555-4eee-8eee-00000000000f";
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  script("sorvane.v1.AuthService/Login",
         R"({"message":{"accessToken":")" + token::testing::jwt_at(u, now - 60, now + 86400) +
             R"(","refreshToken":"refresh-of-u","user":{"id":")" + u +
             R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":3}}})");
  // The first sign-in needs the hidden applications.
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  script("sorvane.v1.EncryptionService/GetMyDek",
         R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x5a')) + R"(","dekVersion":1}})");
  ASSERT_TRUE(service().script_sse("/sse/user/me", R"({"stream": {"then": "open", "events": []}})"));

  RunHome home;
  auto app = LiveSorvane::start(
      home, {{},
             {{"SORVANE_API_ENDPOINT", service().base_url()}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en"}, {"SORVANE_LOG", "info"}},
             {}});
  ASSERT_TRUE(app);
  app->send(R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})");
  const auto signed_in = app->answer(1);
  ASSERT_TRUE(signed_in && signed_in->starts_with(R"({"id":1,"ok":)")) << signed_in.value_or("<none>");
  // The stream opens once the session is assembled, its lease published.
  ASSERT_TRUE(app->wait_line([](const std::string& l) { return l.find(R"("event":"user:connected")") != std::string::npos; }));

  app->send(std::string(R"({"id":2,"window":"main","cmd":"alert_show_achievement","args":)") + kAchievementArgs + "}");
  EXPECT_EQ(app->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"alert:popup")"); }), kCardLine);
  EXPECT_EQ(app->call(3, "plugin:window|is_visible", R"(,"window":"alert-popup","args":{})"), R"({"id":3,"ok":false})");

  app->send(std::string(R"({"id":4,"window":"alert-popup","cmd":"alert_popup_layout","args":)") + kLayoutArgs + "}");
  EXPECT_EQ(app->answer(4), R"({"id":4,"ok":null})");
  EXPECT_EQ(app->answer(2), R"({"id":2,"ok":"popup"})");
  EXPECT_EQ(app->call(5, "plugin:window|is_visible", R"(,"window":"alert-popup","args":{})"), R"({"id":5,"ok":true})");

  // A generous wait: the line comes seven seconds on, or the test fails.
  EXPECT_EQ(app->wait_line([](const std::string& l) { return l == kEmptyLine; }), kEmptyLine);
  EXPECT_EQ(app->call(6, "plugin:window|is_visible", R"(,"window":"alert-popup","args":{})"), R"({"id":6,"ok":false})");
  EXPECT_EQ(app->call(7, "alert_popup_state", R"(,"window":"alert-popup","args":{})"), R"({"id":7,"ok":[]})");

  app->close_input();
  EXPECT_EQ(app->wait_exit(), 0);
}

}  // namespace
}  // namespace sorvane::e2e
