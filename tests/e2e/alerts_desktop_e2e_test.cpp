// Alerts through the binary as a person meets them: a desktop notification
// from the notification service of the session bus (a recording one of ours,
// on the bus dbus-run-session made for this test), its dismissal bringing
// the alert back as a pop-up card, and without a bus the card at once. The
// test plays the pop-up's page through the bridge.

#include "notify_server.hpp"
#include "sorvane_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sorvane::e2e {
namespace {

const std::string kLayout =
    R"({"id":2,"window":"alert-popup","cmd":"alert_popup_layout","args":{"height":120,"devicePixelRatio":1}})";

bool card_of_test_alert(const std::string& line) {
  return line.starts_with(R"({"event":"alert:popup","window":"alert-popup","payload":[{"id":)") &&
         line.find(R"("kind":"test","source":"Sorvane","title":"Alert preview","body":"This is how Sorvane alerts you.")") !=
             std::string::npos;
}

TEST(AlertsThroughTheBinary, ADesktopNotificationDismissedComesBackAsACard) {
  auto server = test::NotifyServer::start();
  ASSERT_NE(server, nullptr);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  RunHome home;
  auto app = LiveSorvane::start(
      home, Launch{{"--autostart"}, {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en"}}, {}});
  ASSERT_NE(app, nullptr);

  EXPECT_EQ(app->call(1, "alert_test"), R"({"id":1,"ok":"system"})");
  auto got = server->wait_received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "Alert preview");
  EXPECT_EQ(got[0].actions, (std::vector<std::pair<std::string, std::string>>{{"dismiss", "Dismiss"}, {"default", "Open"}}));
  EXPECT_EQ(got[0].app_name, "Sorvane");

  server->emit_closed(got[0].id, 2);
  EXPECT_TRUE(app->wait_line(card_of_test_alert));
  app->send(kLayout);
  EXPECT_EQ(app->answer(2), R"({"id":2,"ok":null})");
  EXPECT_NE(app->call(3, "alert_settings_get").value_or("").find(R"("system":"enabled")"), std::string::npos);
  app->close_input();
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST(AlertsThroughTheBinary, WithoutABusTheAlertIsACard) {
  RunHome home;
  auto app = LiveSorvane::start(home, Launch{{"--autostart"}, {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en"}}, {}});
  ASSERT_NE(app, nullptr);
  app->send(R"({"id":1,"window":"main","cmd":"alert_test","args":{}})");
  ASSERT_TRUE(app->wait_line(card_of_test_alert));
  app->send(kLayout);
  EXPECT_EQ(app->answer(2), R"({"id":2,"ok":null})");
  EXPECT_EQ(app->answer(1), R"({"id":1,"ok":"popup"})");
  EXPECT_NE(app->call(3, "alert_settings_get").value_or("").find(R"("system":"unknown")"), std::string::npos);
  app->close_input();
  EXPECT_EQ(app->wait_exit(), 0);
  bool explained = false;
  for (const std::string& line : home.log_lines()) {
    explained = explained || line.find("desktop notification unavailable; using Sorvane popup") != std::string::npos;
  }
  EXPECT_TRUE(explained);
}

}  // namespace
}  // namespace sorvane::e2e
