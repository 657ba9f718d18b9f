// The session notifier against a notification service of ours on a bus of
// the test's own (dbus-run-session).

#include "notify_server.hpp"
#include "platform/notify/notifier.hpp"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::notify {
namespace {

using test::NotifyServer;

// The signals the notifier reported, in order.
class Heard {
 public:
  NotifierEvents events() {
    return {[this](std::uint32_t id, std::string action) { add("action " + std::to_string(id) + " " + action); },
            [this](std::uint32_t id, std::uint32_t reason) {
              add("closed " + std::to_string(id) + " " + std::to_string(reason));
            }};
  }
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= n; });
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

Notification sample() {
  Notification n;
  n.app_name = "Sorvane";
  n.summary = "Alert preview";
  n.body = "This is how Sorvane alerts you.";
  n.actions = {{"dismiss", "Dismiss"}, {"default", "Open"}};
  n.desktop_entry = "com.sorvane.app";
  n.expire_timeout_ms = 0;
  return n;
}

TEST(SessionNotifier, ShowsWithEveryFieldAndReportsTheServicesSignals) {
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  server->set_capabilities({"actions", "body"});
  auto notifier = open_session_notifier();
  Heard heard;
  notifier->set_events(heard.events());

  auto caps = notifier->capabilities();
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ(*caps, (std::vector<std::string>{"actions", "body"}));

  auto id = notifier->notify(sample());
  ASSERT_TRUE(id) << id.error();
  Notification again = sample();
  again.replaces_id = *id;
  again.expire_timeout_ms = 25000;
  ASSERT_TRUE(notifier->notify(again));
  auto got = server->wait_received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, *id);
  EXPECT_EQ(got[0].app_name, "Sorvane");
  EXPECT_EQ(got[0].replaces_id, 0u);
  EXPECT_EQ(got[0].summary, "Alert preview");
  EXPECT_EQ(got[0].body, "This is how Sorvane alerts you.");
  EXPECT_EQ(got[0].actions, sample().actions);
  EXPECT_EQ(got[0].hints, (std::map<std::string, std::string>{{"desktop-entry", "s:com.sorvane.app"},
                                                               {"suppress-sound", "b:true"}}));
  EXPECT_EQ(got[0].expire_timeout, 0);
  EXPECT_EQ(got[1].replaces_id, *id);
  EXPECT_EQ(got[1].expire_timeout, 25000);

  server->emit_action(*id, "default");
  server->emit_closed(*id, 2);
  const std::string n = std::to_string(*id);
  EXPECT_EQ(heard.wait(2), (std::vector<std::string>{"action " + n + " default", "closed " + n + " 2"}));
  ASSERT_TRUE(notifier->close(*id));
  EXPECT_EQ(server->wait_closed_by_call(1), std::vector<std::uint32_t>{*id});
  EXPECT_EQ(heard.wait(3).back(), "closed " + n + " 3");
}

TEST(SessionNotifier, SignalsFromAnyoneButTheServiceAreNotHeard) {
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  auto notifier = open_session_notifier();
  Heard heard;
  notifier->set_events(heard.events());
  ASSERT_TRUE(notifier->capabilities());

  // Another client on the bus forges a click, then the service reports one.
  sd_bus* forger = nullptr;
  ASSERT_GE(sd_bus_open_user(&forger), 0);
  ASSERT_GE(sd_bus_emit_signal(forger, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "ActionInvoked", "us", 7u, "start_focus"),
            0);
  ASSERT_GE(sd_bus_flush(forger), 0);
  server->emit_action(8, "dismiss");
  EXPECT_EQ(heard.wait(1), std::vector<std::string>{"action 8 dismiss"});
  sd_bus_flush_close_unref(forger);
}

TEST(SessionNotifier, FailsWithTheBusErrorWithoutAServiceOrAnAnswer) {
  {
    auto notifier = open_session_notifier();
    auto caps = notifier->capabilities();
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error(), "notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
  }
  auto server = NotifyServer::start();
  ASSERT_NE(server, nullptr);
  server->hold_answers(true);
  auto notifier = open_session_notifier({.call_limit = std::chrono::milliseconds(200)});
  auto id = notifier->notify(sample());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("notification service unavailable: org.freedesktop.DBus.Error."))
      << id.error();
  server->hold_answers(false);
  // The connection stays usable.
  EXPECT_TRUE(notifier->capabilities());
}

TEST(SessionNotifier, FailsWithoutABus) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = address ? address : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvane-test-bus", 1);
  auto notifier = open_session_notifier();
  auto id = notifier->notify(sample());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("notification service unavailable: ")) << id.error();
  EXPECT_GT(id.error().size(), std::string("notification service unavailable: ").size());
}

}  // namespace
}  // namespace sorvane::platform::notify
