// Alerts as desktop notifications, through the session notifier to a
// notification service of ours on a bus of the test's own.

#include "feature/alert/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "notify_server.hpp"

#include <cstdlib>

namespace sorvane::alert {
namespace {

using test::NotifyServer;
using testing::AlertWorld;

// The "system" member of a settings view answer.
std::string view_of(const std::string& answer) {
  auto view = json::parse(answer.substr(answer.find(':') + 1));
  const json::Value* system = view ? view->find("system") : nullptr;
  return system && system->is_string() ? std::string(system->as_string()) : answer;
}

TEST(DesktopNotifications, TheTestAlertIsShownAndComesBackAsACardWhenDismissed) {
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  AlertWorld w(platform::notify::open_session_notifier());
  w.page_lays_out(160);
  EXPECT_EQ(view_of(w.call("alert_settings_get")), "enabled");

  EXPECT_EQ(w.call("alert_test"), "ok:\"system\"");
  auto got = server->wait_received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].app_name, "Sorvane");
  EXPECT_EQ(got[0].summary, "Alert preview");
  EXPECT_EQ(got[0].body, "This is how Sorvane alerts you.");
  EXPECT_EQ(got[0].actions, (std::vector<std::pair<std::string, std::string>>{{"dismiss", "Dismiss"}, {"default", "Open"}}));
  EXPECT_EQ(got[0].hints, (std::map<std::string, std::string>{{"desktop-entry", "s:com.sorvane.app"},
                                                               {"suppress-sound", "b:true"}}));
  EXPECT_EQ(got[0].expire_timeout, 0);

  server->emit_closed(got[0].id, 2);
  const auto cards = w.events.wait("alert:popup", 1);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(cards[0].find(R"("title":"Alert preview")"), std::string::npos) << cards[0];
  w.quiet();
  EXPECT_TRUE(w.popup_visible());

  // A click on the body opens what the alert is about.
  w.shell.windows().hide("main");
  Alert badge;
  badge.title = "Badge";
  badge.tag = "achievement";
  badge.kind = AlertKind::achievement;
  EXPECT_EQ(w.dispatch(badge), AlertOutcome::System);
  const auto second = server->wait_received(2)[1];
  EXPECT_EQ(second.replaces_id, 0u);
  EXPECT_EQ(second.actions, (std::vector<std::pair<std::string, std::string>>{{"default", "Open"}}));
  server->emit_action(9999, "dismiss");
  server->emit_action(second.id, "default");
  EXPECT_EQ(w.events.wait("tray:navigate", 1), std::vector<std::string>{"tray:navigate@main \"achievements\""});
  EXPECT_TRUE(w.shell.windows().state("main")->visible);
}

TEST(DesktopNotifications, WhatTheServiceCannotDoIsLeftOut) {
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  server->set_capabilities({"body"});
  AlertWorld w(platform::notify::open_session_notifier());
  Alert a;
  a.title = "Tea";
  a.body = "<b>now</b> & later";
  a.tag = "reminder-1f";
  a.kind = AlertKind::reminder;
  EXPECT_EQ(w.dispatch(a), AlertOutcome::System);
  auto got = server->wait_received(1);
  EXPECT_TRUE(got[0].actions.empty());
  EXPECT_EQ(got[0].body, "<b>now</b> & later");
  EXPECT_EQ(got[0].expire_timeout, 25'000);
  server->set_capabilities({"body", "body-markup", "actions"});
  a.body = " \n";
  EXPECT_EQ(w.dispatch(a), AlertOutcome::System);
  got = server->wait_received(2);
  EXPECT_EQ(got[1].replaces_id, got[0].id);
  EXPECT_EQ(got[1].body, "");
  EXPECT_EQ(got[1].actions.size(), 2u);
}

TEST(DesktopNotifications, ALateServiceGivesACardAndItsNotificationIsTakenDown) {
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  AlertWorld w(platform::notify::open_session_notifier());
  w.page_lays_out(160);
  server->hold_answers(true);
  auto answer = w.start("alert_test");
  server->wait_held();
  w.sleepers(2);  // the dispatch's deadline and the notification's
  w.clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(answer.wait().front(), "ok:\"popup\"");
  server->hold_answers(false);
  const auto closed = server->wait_closed_by_call(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], server->received()[0].id);
}

TEST(DesktopNotifications, WithoutAServiceOrABusTheAlertIsACard) {
  logging::LogCapture capture;
  {
    AlertWorld w(platform::notify::open_session_notifier());
    w.page_lays_out(160);
    EXPECT_EQ(w.call("alert_test"), "ok:\"popup\"");
    EXPECT_TRUE(capture.contains(R"("message":"desktop notification unavailable; using Sorvane popup",)"
                                 R"("error":"notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown")"));
    EXPECT_EQ(view_of(w.call("alert_settings_get")), "unknown");
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = address ? address : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvane-test-bus", 1);
  {
    AlertWorld w(platform::notify::open_session_notifier());
    w.page_lays_out(160);
    EXPECT_EQ(w.call("alert_test"), "ok:\"popup\"");
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

}  // namespace
}  // namespace sorvane::alert
