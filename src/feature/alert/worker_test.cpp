// The alert worker's routing, the registry and the test commands.

#include "feature/alert/actions.hpp"
#include "feature/alert/commands.hpp"
#include "feature/alert/testing.hpp"
#include "kernel/logging/testing.hpp"

#include <latch>

namespace sorvane::alert {
namespace {

using platform::notify::NotificationPresence;
using testing::AlertWorld;

constexpr std::string_view kServiceGone = "notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown";

Alert pomodoro(std::string title = "Focus done") {
  Alert a;
  a.title = std::move(title);
  a.body = "Take a break";
  a.tag = "pomodoro";
  a.kind = AlertKind::pomodoro_focus;
  return a;
}

std::size_t plays(AlertWorld& w) {
  auto log = w.sink->log();
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), "play"));
}

TEST(AlertWorker, RoutesByStyleAndPresence) {
  const struct {
    std::string_view style;
    NotificationPresence presence;
    bool service_answers;
    AlertOutcome outcome;
    bool sound;
    bool card;
    std::string_view logged;
  } cases[] = {
      {"system", NotificationPresence::Normal, true, AlertOutcome::System, true, false, ""},
      {"system", NotificationPresence::Normal, false, AlertOutcome::Popup, true, true,
       "desktop notification unavailable; using Sorvane popup"},
      {"system", NotificationPresence::Fullscreen, true, AlertOutcome::System, true, false, ""},
      {"system", NotificationPresence::Fullscreen, false, AlertOutcome::Nothing, true, false,
       R"("message":"alert card not shown","kind":"PomodoroFocus","presence":"Fullscreen")"},
      {"system", NotificationPresence::Presenting, true, AlertOutcome::System, false, false,
       R"("message":"alert sound skipped: presentation mode","kind":"PomodoroFocus")"},
      {"system", NotificationPresence::Presenting, false, AlertOutcome::Nothing, false, false,
       R"("presence":"Presenting")"},
      {"popup", NotificationPresence::Normal, true, AlertOutcome::Popup, true, true, ""},
      {"popup", NotificationPresence::Fullscreen, true, AlertOutcome::Nothing, true, false,
       R"("message":"alert card not shown","kind":"PomodoroFocus","presence":"Fullscreen")"},
      {"popup", NotificationPresence::Presenting, true, AlertOutcome::Nothing, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + std::string(platform::notify::presence_name(c.presence)) +
                 (c.service_answers ? "" : " without a service"));
    AlertWorld w;
    logging::LogCapture capture;
    w.write_config("[alerts]\nstyle = \"" + std::string(c.style) + "\"\n");
    w.presence->value = c.presence;
    if (!c.service_answers) w.notifier->fail_with(std::string(kServiceGone));
    w.page_lays_out(180);
    EXPECT_EQ(w.dispatch(pomodoro()), c.outcome);
    w.settle();
    EXPECT_EQ(plays(w), c.sound ? 1u : 0u);
    const bool tried = c.style == "system";
    EXPECT_EQ(w.notifier->capability_calls() > 0, tried);
    EXPECT_EQ(w.notifier->shown().size(), tried && c.service_answers ? 1u : 0u);
    EXPECT_EQ(w.state->popup_count(), c.card ? 1u : 0u);
    EXPECT_EQ(w.state->registered_ids(), std::vector<std::uint64_t>{1}) << "registered whatever the outcome";
    if (!c.logged.empty()) EXPECT_TRUE(capture.contains(c.logged)) << c.logged;
  }
}

// The alert thread keeps a shown notification's callbacks until the service
// forgets it; they must not keep the state, and so the thread, alive.
TEST(AlertWorker, ANotificationStillUpKeepsNothingAlive) {
  std::weak_ptr<AlertState> left;
  {
    AlertWorld w;
    EXPECT_EQ(w.dispatch(pomodoro()), AlertOutcome::System);
    left = w.state;
  }
  EXPECT_TRUE(left.expired());
}

TEST(AlertWorker, PlaysTheKindsSoundUnlessSilentAndNeverAfterTheSessionEnded) {
  AlertWorld w;
  logging::LogCapture capture;
  w.write_config("[alerts]\npomodoro_sound = \"sorvane.pulse\"\nreminder_sound = \"none\"\n");
  EXPECT_EQ(w.dispatch(pomodoro()), AlertOutcome::System);
  w.settle();
  ASSERT_EQ(w.sink->played().size(), 1u);
  EXPECT_EQ(w.sink->played()[0].wav->size(), 39'734u) << "the pomodoro sound";
  EXPECT_DOUBLE_EQ(w.sink->played()[0].gain, 0.8);
  Alert reminder = pomodoro();
  reminder.kind = AlertKind::reminder;
  reminder.tag = "reminder-1";
  EXPECT_EQ(w.dispatch(reminder), AlertOutcome::System) << "a silent alert is still delivered";
  EXPECT_TRUE(capture.contains(R"("message":"alert sound skipped: silent, volume zero or sound file missing",)"
                               R"("kind":"Reminder","sound":"none","volume":80)"));

  // A session that ended before the worker ran: nothing at all.
  auto lease = w.sign_in();
  Alert bound = pomodoro();
  put_lease(bound, *acquire_session_lease(w.shell));
  w.sign_out();
  capture.clear();
  EXPECT_EQ(w.dispatch(bound), AlertOutcome::Nothing);
  EXPECT_EQ(w.state->registered_ids().size(), 2u);
  EXPECT_TRUE(capture.lines().empty());
  Alert checked = pomodoro();
  checked.lease_check = std::make_shared<const std::function<bool()>>([] { return false; });
  EXPECT_EQ(w.dispatch(checked), AlertOutcome::Nothing);
  w.settle();
  EXPECT_EQ(w.sink->played().size(), 1u);
}

TEST(AlertWorker, AWorkerStuckPastEightSecondsIsAbandoned) {
  AlertWorld w;
  // Both blocking threads are busy, so the worker's settings job waits. The
  // latches are shared with the jobs: a job may still be leaving `wait()`
  // when the test ends.
  auto release = std::make_shared<std::latch>(1);
  auto busy = std::make_shared<std::latch>(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(w.runtime.blocking().post([release, busy] {
      busy->count_down();
      release->wait();
    }));
  }
  busy->wait();
  auto outcome = async::spawn(w.runtime.executor(), "dispatch",
                              [&]() -> boost::asio::awaitable<AlertOutcome> { co_return co_await dispatch_alert(w.shell, pomodoro()); });
  w.sleepers(1);
  w.clock->advance(std::chrono::seconds(8));
  EXPECT_EQ(w.run([&]() -> boost::asio::awaitable<AlertOutcome> { co_return (co_await outcome.join()).value(); }),
            AlertOutcome::Nothing);
  release->count_down();
  w.settle();
  EXPECT_TRUE(w.state->registered_ids().empty());
  EXPECT_TRUE(w.sink->log().empty());
}

TEST(AlertRegistry, KeepsTheNewestOfEachTagAndSixtyFourAtMost) {
  AlertWorld w;
  for (int i = 1; i <= 65; ++i) {
    Alert a = pomodoro();
    a.tag = "t" + std::to_string(i);
    EXPECT_EQ(w.state->register_alert(a), static_cast<std::uint64_t>(i));
  }
  auto ids = w.state->registered_ids();
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), 2u);
  EXPECT_EQ(ids.back(), 65u);
  EXPECT_FALSE(w.state->find_registered_alert(1));
  // Two of one tag: only the second stays, wherever the first stood.
  Alert again = pomodoro("again");
  again.tag = "t10";
  EXPECT_EQ(w.state->register_alert(again), 66u);
  EXPECT_FALSE(w.state->find_registered_alert(10));
  EXPECT_EQ(w.state->find_registered_alert(66)->title, "again");
  EXPECT_EQ(w.state->registered_ids().size(), 64u);
  w.state->unregister_alert(66);
  EXPECT_FALSE(w.state->find_registered_alert(66));
}

TEST(AlertRegistry, ANewerAlertOfTheTagReplacesTheSessionWatch) {
  AlertWorld w;
  w.write_config("[alerts]\nstyle = \"popup\"\n");
  w.page_lays_out(100);
  auto lease = w.sign_in();
  for (const char* title : {"first", "second"}) {
    Alert a = pomodoro(title);
    put_lease(a, *acquire_session_lease(w.shell));
    EXPECT_EQ(w.dispatch(a), AlertOutcome::Popup);
  }
  EXPECT_EQ(w.state->watcher_count(), 1u);
  EXPECT_EQ(w.state->registered_ids(), std::vector<std::uint64_t>{2});
  w.sign_out();
  w.events.wait("alert:popup", 3);
  EXPECT_EQ(w.events.of("alert:popup").back(), "alert:popup@alert-popup []");
  EXPECT_TRUE(w.state->registered_ids().empty());
  EXPECT_FALSE(w.popup_visible());
}

TEST(TestAlert, GoesThroughTheWorkerInTheInterfaceLanguage) {
  AlertWorld w;
  EXPECT_EQ(w.call("alert_test"), "ok:\"system\"");
  auto shown = w.notifier->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].notification.summary, "Alert preview");
  EXPECT_EQ(shown[0].notification.body, "This is how Sorvane alerts you.");
  EXPECT_EQ(shown[0].notification.actions,
            (std::vector<std::pair<std::string, std::string>>{{"dismiss", "Dismiss"}, {"default", "Open"}}));
  w.settle();
  ASSERT_EQ(w.sink->played().size(), 1u);
  EXPECT_EQ(w.sink->played()[0].wav->size(), 132'344u) << "the reminder sound";

  // Two in a row while the service is gone: cards, the newer one kept.
  w.notifier->fail_with(std::string(kServiceGone));
  w.page_lays_out(200);
  w.speak("ja");
  EXPECT_EQ(w.call("alert_test"), "ok:\"popup\"");
  EXPECT_EQ(w.call("alert_test"), "ok:\"popup\"");
  EXPECT_EQ(w.state->registered_ids(), std::vector<std::uint64_t>{3});
  const auto cards = w.state->popup_queue();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].id, 3u);
  EXPECT_EQ(cards[0].title, "通知のプレビュー");
  w.presence->value = NotificationPresence::Fullscreen;
  EXPECT_EQ(w.call("alert_test"), "ok:\"nothing\"");
}

TEST(SystemSettings, OpensTheDesktopsNotificationSettings) {
  AlertWorld w;
  EXPECT_EQ(w.call("alert_open_system_settings"), "ok:null");
  ASSERT_EQ(w.launcher->launched.size(), 1u);
  EXPECT_EQ(w.launcher->launched[0].program, "/usr/bin/gnome-control-center");
  EXPECT_EQ(w.launcher->launched[0].args, std::vector<std::string>{"notifications"});
  w.launcher->fail = true;
  EXPECT_EQ(w.call("alert_open_system_settings"), "err:\"open_failed\"");
  w.settings_program.reset();
  EXPECT_EQ(w.call("alert_open_system_settings"), "err:\"open_failed\"");
  EXPECT_EQ(w.launcher->launched.size(), 2u);
}

}  // namespace
}  // namespace sorvane::alert
