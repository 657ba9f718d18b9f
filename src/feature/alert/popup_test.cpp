// The alert pop-up: its queue, window, placement, timers, commands and the
// actions of its buttons.

#include "feature/alert/actions.hpp"
#include "feature/alert/commands.hpp"
#include "feature/alert/popup.hpp"
#include "feature/alert/testing.hpp"
#include "feature/alert/toolbox_port.hpp"
#include "kernel/logging/testing.hpp"

#include <cmath>

namespace sorvane::alert {
namespace {

using platform::notify::NotificationPresence;
using testing::AlertWorld;

Alert alert_of(AlertKind kind, std::string tag, std::string title = "t") {
  Alert a;
  a.kind = kind;
  a.tag = std::move(tag);
  a.title = std::move(title);
  return a;
}

class Popup : public ::testing::Test {
 protected:
  Popup() { w.write_config("[alerts]\nstyle = \"popup\"\n"); }

  // Registers and presents the alert as the worker does; whether it showed.
  bool present(const Alert& a) {
    const std::uint64_t id = w.state->register_alert(a);
    return w.run([&]() -> boost::asio::awaitable<bool> { co_return co_await present_alert_popup(w.shell, w.state, id, a); });
  }
  // Presents the alert while the page never lays out: once `sleeping` sleeps
  // are parked (the show's own among them), 4 seconds pass.
  bool present_unanswered(const Alert& a, std::size_t sleeping) {
    auto shown = async::spawn(w.runtime.executor(), "show", [this, a]() -> boost::asio::awaitable<bool> {
      co_return co_await present_alert_popup(w.shell, w.state, w.state->register_alert(a), a);
    });
    w.sleepers(sleeping);
    w.clock->advance(kAppearWait);
    return w.run([&]() -> boost::asio::awaitable<bool> { co_return (co_await shown.join()).value(); });
  }
  std::vector<std::uint32_t> queued() {
    std::vector<std::uint32_t> ids;
    for (const PopupCard& c : w.state->popup_queue()) ids.push_back(c.id);
    return ids;
  }
  std::string layout(std::string_view args) { return w.call("alert_popup_layout", args, "alert-popup"); }
  platform::WindowState window() { return *w.shell.windows().state("alert-popup"); }

  AlertWorld w;
};

TEST_F(Popup, AShownCardStandsInTheBottomRightCornerOfTheWorkArea) {
  w.page_lays_out(180);
  Alert a = alert_of(AlertKind::calendar, "cal-1", "Stand-up");
  a.body = "in 5 min";
  ASSERT_TRUE(present(a));
  EXPECT_EQ(window().position, (platform::PhysicalPosition{1920 - 12 - 376, 1040 - 12 - 180}));
  EXPECT_EQ(window().size, (platform::PhysicalSize{376, 180}));
  EXPECT_FALSE(window().spec->decorations);
  EXPECT_TRUE(window().spec->always_on_top && window().spec->skip_taskbar && window().spec->transparent);
  EXPECT_EQ(window().spec->page, "alert-popup.html");
  EXPECT_EQ(w.events.of("alert:popup"),
            std::vector<std::string>{
                R"(alert:popup@alert-popup [{"id":1,"kind":"calendar","source":"Schedule","title":"Stand-up","body":"in 5 min",)"
                R"("buttons":[{"action":"snooze","label":"Remind me in 5 min"},{"action":"dismiss","label":"Dismiss"}],)"
                R"("close_label":"Close","badges":[]}])"});
  EXPECT_EQ(w.call("alert_popup_state", "{}", "alert-popup"), "ok:" + w.events.of("alert:popup")[0].substr(24));
}

TEST_F(Popup, PlacementFollowsScaleZoomHeightAndWorkArea) {
  ASSERT_TRUE(w.shell.windows().build(platform::WindowSpec{.label = "alert-popup"}));
  w.state->enqueue_popup_card(build_popup_card(1, alert_of(AlertKind::test, "test")));
  const struct {
    platform::PhysicalRect area;
    double scale;
    double height;
    double zoom;
    platform::PhysicalPosition at;
    platform::PhysicalSize size;
  } cases[] = {
      {{0, 0, 2560, 1400}, 1.5, 600, 1, {2560 - 18 - 564, 1400 - 18 - 780}, {564, 780}},
      {{0, 0, 2560, 1400}, 1.5, 100, 2, {2560 - 36 - 1128, 1400 - 36 - 300}, {1128, 300}},
      {{100, 50, 300, 400}, 1.0, 1e6, 1, {100, 50}, {300, 400}},
      {{0, 0, 1920, 1040}, 1.0, 0.5, 1, {1920 - 12 - 376, 1040 - 12 - 1}, {376, 1}},
  };
  for (const auto& c : cases) {
    w.shell.windows().set_monitors({{"m", {c.area.x, c.area.y, c.area.width + 200, c.area.height + 200}, c.area, c.scale}});
    ASSERT_TRUE(w.shell.windows().set_position("alert-popup", {c.area.x, c.area.y}));
    ASSERT_TRUE(place_alert_popup(w.shell, *w.state, c.height, c.zoom)) << c.height;
    EXPECT_EQ(window().position, c.at) << c.height;
    EXPECT_EQ(window().size, c.size) << c.height;
    EXPECT_TRUE(window().visible);
  }
  for (double bad : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
    ASSERT_TRUE(place_alert_popup(w.shell, *w.state, bad, 1));
    EXPECT_FALSE(window().visible) << bad;
    ASSERT_TRUE(w.shell.windows().show_window("alert-popup"));
  }
  const std::uint64_t counted = w.state->layout_count();
  w.shell.windows().fail(platform::WindowOp::set_size, "resize refused");
  EXPECT_EQ(place_alert_popup(w.shell, *w.state, 100, 1).error(), "resize refused");
  w.shell.windows().fail(platform::WindowOp::set_size, std::nullopt);
  w.shell.windows().set_monitors({});
  w.shell.windows().set_position("alert-popup", {5000, 5000});
  EXPECT_EQ(place_alert_popup(w.shell, *w.state, 100, 1).error(), "no monitor");
  EXPECT_EQ(w.state->layout_count(), counted + 2);
  w.shell.windows().destroy("alert-popup");
  EXPECT_EQ(place_alert_popup(w.shell, *w.state, 100, 1).error(), "alert popup window missing");
  EXPECT_EQ(w.state->layout_count(), counted + 2);
}

TEST_F(Popup, LayoutCommandWorksOutTheZoomAndHidesWithoutCards) {
  const std::tuple<std::optional<double>, double, double> zooms[] = {
      {3.0, 1.5, 2.0}, {1.0, 1.5, 1.0}, {10.0, 1.0, 4.0}, {std::nullopt, 1.0, 1.0},
      {0.0, 1.0, 1.0}, {-2.0, 1.0, 1.0}, {2.0, 0.0, 1.0}, {INFINITY, 1.0, 1.0}};
  for (const auto& [ratio, scale, zoom] : zooms) EXPECT_EQ(popup_zoom(ratio, scale), zoom);

  ASSERT_TRUE(ensure_alert_popup_window(w.shell));
  ASSERT_TRUE(w.shell.windows().show_window("alert-popup"));
  EXPECT_EQ(layout(R"({"height":100,"devicePixelRatio":2})"), "ok:null");
  EXPECT_FALSE(window().visible) << "no card: hidden instead";
  w.state->enqueue_popup_card(build_popup_card(1, alert_of(AlertKind::test, "test")));
  EXPECT_EQ(layout(R"({"height":100,"devicePixelRatio":2})"), "ok:null");
  EXPECT_EQ(window().size, (platform::PhysicalSize{752, 200}));
  for (const char* cmd : {"alert_popup_state", "alert_popup_layout", "alert_popup_action"}) {
    EXPECT_EQ(w.call(cmd, R"({"height":1,"id":1,"action":"dismiss"})", "main"), "err:\"wrong_window\"") << cmd;
  }
  EXPECT_EQ(w.state->popup_count(), 1u);
  EXPECT_TRUE(w.call("alert_popup_action", R"({"id":-1,"action":"dismiss"})", "alert-popup").starts_with("err:\"invalid args"));
  EXPECT_TRUE(w.call("alert_popup_action", R"({"id":1,"action":"Dismiss"})", "alert-popup").starts_with("err:\"invalid args"));
}

TEST_F(Popup, QueueKeepsThreeCardsOneAchievementAndNoTwoOfATag) {
  ASSERT_TRUE(ensure_alert_popup_window(w.shell));
  EXPECT_EQ(w.call("alert_popup_state", "{}", "alert-popup"), "ok:[]");
  w.page_lays_out(100);
  ASSERT_TRUE(present(alert_of(AlertKind::pomodoro_focus, "pomodoro")));
  ASSERT_TRUE(present(alert_of(AlertKind::calendar, "c1")));
  ASSERT_TRUE(present(alert_of(AlertKind::calendar, "c2")));
  w.events.clear();
  EXPECT_FALSE(present(alert_of(AlertKind::achievement, "achievement"))) << "refused while three are shown";
  EXPECT_TRUE(w.events.of("alert:popup").empty());
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{1, 2, 3}));
  ASSERT_TRUE(present(alert_of(AlertKind::reminder, "r1")));
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{2, 3, 5})) << "the oldest went";
  ASSERT_TRUE(present(alert_of(AlertKind::calendar, "c2", "newer")));
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{2, 5, 6}));
  remove_popup_card(w.shell, *w.state, 2);
  ASSERT_TRUE(present(alert_of(AlertKind::achievement, "achievement", "a1")));
  ASSERT_TRUE(present(alert_of(AlertKind::achievement, "achievement", "a2")));
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{5, 6, 8})) << "the newer achievement replaced the older";
}

TEST_F(Popup, ReminderAndAchievementCardsCloseByThemselves) {
  w.page_lays_out(100);
  ASSERT_TRUE(present(alert_of(AlertKind::pomodoro_break, "pomodoro")));
  ASSERT_TRUE(present(alert_of(AlertKind::reminder, "r")));
  ASSERT_TRUE(present(alert_of(AlertKind::achievement, "achievement")));
  w.sleepers(2);
  w.clock->advance(std::chrono::seconds(7));
  w.events.wait("alert:popup", 4);
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{1, 2}));
  w.clock->advance(std::chrono::seconds(5));
  w.events.wait("alert:popup", 5);
  EXPECT_EQ(queued(), std::vector<std::uint32_t>{1});
  // The last card goes: the window hides and the page hears an empty list.
  EXPECT_EQ(w.call("alert_popup_action", R"({"id":1,"action":"dismiss"})", "alert-popup"), "ok:null");
  EXPECT_EQ(w.events.of("alert:popup").back(), "alert:popup@alert-popup []");
  EXPECT_FALSE(window().visible);
  EXPECT_FALSE(w.state->find_registered_alert(1));
  EXPECT_EQ(w.call("alert_popup_action", R"({"id":1,"action":"dismiss"})", "alert-popup"), "ok:null");
}

TEST_F(Popup, AWindowThatNeverAppearsIsReported) {
  logging::LogCapture capture;
  EXPECT_FALSE(present_unanswered(alert_of(AlertKind::pomodoro_focus, "pomodoro"), 1));
  EXPECT_TRUE(capture.contains(R"("message":"alert popup did not appear","cold":true,"built_ms":0,"page_reported":false)"));
  EXPECT_EQ(queued(), std::vector<std::uint32_t>{1}) << "the card stays queued";

  // A reminder's card closes after 12 s; its watch then ends early.
  // The first watch, the reminder's close and its show sleep.
  EXPECT_FALSE(present_unanswered(alert_of(AlertKind::reminder, "r"), 3));
  w.sleepers(3);
  w.clock->advance(std::chrono::seconds(12));
  w.events.wait("alert:popup", 3);
  w.sleepers(2);
  w.clock->advance(std::chrono::seconds(60));
  w.quiet();
  const auto never = [&](std::string_view queued_text) {
    return capture.contains(std::string(R"("message":"alert popup never appeared","queued":)") + std::string(queued_text));
  };
  EXPECT_TRUE(never("false")) << "the reminder's card closed meanwhile";
  EXPECT_TRUE(never("true")) << "the pomodoro card is still queued";
}

TEST_F(Popup, APageThatLaysOutLateIsNoted) {
  logging::LogCapture capture;
  EXPECT_FALSE(present_unanswered(alert_of(AlertKind::calendar, "c"), 1));
  w.sleepers(1);
  w.clock->advance(std::chrono::seconds(6));
  EXPECT_EQ(layout(R"({"height":120})"), "ok:null");
  w.quiet();
  EXPECT_TRUE(capture.contains(R"("message":"alert popup appeared late","late_ms":10000)"));
}

TEST_F(Popup, AWindowThatCannotBeMadeQueuesNothing) {
  logging::LogCapture capture;
  w.shell.windows().fail(platform::WindowOp::build, "no display");
  EXPECT_FALSE(present(alert_of(AlertKind::test, "test")));
  EXPECT_TRUE(capture.contains(R"("message":"alert popup unavailable","error":"alert popup window: no display")"));
  EXPECT_EQ(w.state->popup_count(), 0u);
}

// ---- Actions ------------------------------------------------------------------

class FakeToolbox final : public ToolboxAccess {
 public:
  class Hold final : public ToolboxContextHold {
   public:
    explicit Hold(FakeToolbox& t) : t_(t) {}
    std::expected<void, std::string> start_pomodoro_focus(std::int64_t now_ms) override {
      t_.log.push_back("start " + std::to_string(now_ms));
      if (t_.refuse) return std::unexpected("当前计时状态不允许该操作");
      return {};
    }
    std::expected<void, std::string> commit_toolbox_change() override {
      t_.log.push_back("commit");
      return {};
    }

   private:
    FakeToolbox& t_;
  };
  boost::asio::awaitable<std::unique_ptr<ToolboxContextHold>> acquire_toolbox_context(platform::Shell&) override {
    co_return std::make_unique<Hold>(*this);
  }
  boost::asio::awaitable<std::expected<void, std::string>> open_toolbox_window(platform::Shell&) override {
    log.push_back("open window");
    co_return std::expected<void, std::string>{};
  }
  std::vector<std::string> log;
  bool refuse = false;
};

TEST_F(Popup, ActionsStartFocusOpenOrSnooze) {
  logging::LogCapture capture;
  w.page_lays_out(100);
  w.shell.windows().hide("main");
  auto action = [&](std::uint64_t id, std::string_view name) {
    auto done = w.call("alert_popup_action", "{\"id\":" + std::to_string(id) + ",\"action\":\"" + std::string(name) + "\"}",
                       "alert-popup");
    EXPECT_EQ(done, "ok:null");
  };
  // Without a toolbox: logged, and the main window comes up.
  ASSERT_TRUE(present(alert_of(AlertKind::pomodoro_break, "pomodoro")));
  action(1, "start_focus");
  w.quiet();
  EXPECT_TRUE(w.shell.windows().state("main")->visible);
  EXPECT_TRUE(capture.contains(R"("message":"focus did not start from the alert","error":"toolbox_not_ready")"));

  auto toolbox = std::make_shared<FakeToolbox>();
  w.shell.states().manage_shared<ToolboxAccess>(toolbox);
  ASSERT_TRUE(present(alert_of(AlertKind::pomodoro_break, "pomodoro")));
  toolbox->refuse = true;
  action(2, "start_focus");
  ASSERT_TRUE(present(alert_of(AlertKind::pomodoro_break, "pomodoro")));
  toolbox->refuse = false;
  action(3, "start_focus");
  ASSERT_TRUE(present(alert_of(AlertKind::reminder, "r")));
  action(4, "open");
  w.sleepers(1);  // the reminder card's own close
  w.clock->advance(kReminderCard);
  w.quiet();
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             async::ManualClock::default_wall.time_since_epoch())
                                             .count());
  EXPECT_EQ(toolbox->log,
            (std::vector<std::string>{"start " + now, "open window", "start " + now, "commit", "open window"}));
  EXPECT_TRUE(capture.contains(R"("error":"当前计时状态不允许该操作")"));

  // An achievement opens the main window on its page.
  ASSERT_TRUE(present(alert_of(AlertKind::achievement, "achievement")));
  w.shell.windows().hide("main");
  action(5, "open");
  EXPECT_EQ(w.events.wait("tray:navigate", 1), std::vector<std::string>{"tray:navigate@main \"achievements\""});
  EXPECT_TRUE(w.shell.windows().state("main")->focused);

  // A snooze brings the same alert back after five minutes.
  Alert calendar = alert_of(AlertKind::calendar, "cal", "Review");
  ASSERT_TRUE(present(calendar));
  action(6, "snooze");
  EXPECT_TRUE(w.state->popup_queue().empty());
  w.sleepers(2);  // the snooze and the achievement card's close
  const std::size_t before = w.events.of("alert:popup").size();
  w.clock->advance(kSnooze);
  const auto back = w.events.wait("alert:popup", before + 1);
  EXPECT_NE(back[before].find(R"("title":"Review")"), std::string::npos) << back[before];
}

TEST_F(Popup, ASessionsEndTakesItsAlertsAway) {
  w.write_config("[alerts]\nstyle = \"system\"\n");
  auto lease = w.sign_in();
  Alert bound = alert_of(AlertKind::calendar, "cal", "Review");
  put_lease(bound, *acquire_session_lease(w.shell));
  EXPECT_EQ(w.dispatch(bound), AlertOutcome::System);
  const std::uint32_t notification = w.notifier->shown()[0].id;
  // A click on "snooze", then sign-out within five minutes: it never comes back.
  w.notifier->click(notification, "snooze");
  w.settle();
  EXPECT_TRUE(w.state->registered_ids().empty());
  w.sleepers(1);
  w.sign_out();
  w.quiet();
  w.clock->advance(kSnooze);
  w.settle();
  EXPECT_EQ(w.notifier->shown().size(), 1u);

  // The notification of a live session's alert goes when the session ends.
  auto again = w.sign_in();
  Alert second = alert_of(AlertKind::reminder, "r", "Water");
  put_lease(second, *acquire_session_lease(w.shell));
  EXPECT_EQ(w.dispatch(second), AlertOutcome::System);
  w.sign_out();
  // Each session watch takes its tag's notification down, acted on or not.
  EXPECT_EQ(w.notifier->wait_closed(2), (std::vector<std::uint32_t>{notification, w.notifier->shown()[1].id}));
}

TEST_F(Popup, ADismissedNotificationComesBackAsACard) {
  w.write_config("[alerts]\nstyle = \"system\"\n");
  w.page_lays_out(100);
  EXPECT_EQ(w.call("alert_test"), "ok:\"system\"");
  w.notifier->close_by_service(w.notifier->shown()[0].id, 2);
  const auto cards = w.events.wait("alert:popup", 1);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(cards[0].find(R"("title":"Alert preview")"), std::string::npos);
  // A click on "dismiss" first forgets the alert: its closing shows nothing.
  EXPECT_EQ(w.call("alert_test"), "ok:\"system\"");
  const std::uint32_t id = w.notifier->shown()[1].id;
  w.notifier->click(id, "dismiss");
  w.notifier->close_by_service(id, 2);
  w.settle();
  w.presence->value = NotificationPresence::Presenting;
  EXPECT_EQ(w.call("alert_test"), "ok:\"system\"");
  w.notifier->close_by_service(w.notifier->shown()[2].id, 1);
  w.settle();
  w.quiet();
  EXPECT_EQ(w.events.of("alert:popup").size(), 1u) << "no card after the first";
}

// ---- Achievements ------------------------------------------------------------------

std::string badge(std::string_view art, std::string_view group, std::string_view frame, std::string_view stars = "1") {
  return R"({"art":")" + std::string(art) + R"(","group":")" + std::string(group) + R"(","frame":")" +
         std::string(frame) + R"(","stars":)" + std::string(stars) + "}";
}

std::string achievement(std::string_view title, std::string_view body, std::vector<std::string> badges) {
  std::string list;
  for (const auto& b : badges) list += (list.empty() ? "" : ",") + b;
  return R"({"args":{"title":)" + json::to_text(json::Value(std::string(title))) + R"(,"body":)" +
         json::to_text(json::Value(std::string(body))) + R"(,"badges":[)" + list + "]}}";
}

TEST_F(Popup, AchievementArgumentsAreChecked) {
  const std::string good = badge("star_1", "g2", "gold");
  const struct {
    std::string args;
    std::string answer;
  } refused[] = {
      {achievement("   ", "", {}), "err:\"invalid_title\""},
      {achievement(" ", "", {badge("BAD", "g", "gold")}), "err:\"invalid_title\""},
      {achievement("T", "", {badge("Star", "g", "gold")}), "err:\"invalid_badge\""},
      {achievement("T", "", {badge("a-b", "g", "gold")}), "err:\"invalid_badge\""},
      {achievement("T", "", {badge("a", "", "gold")}), "err:\"invalid_badge\""},
      {achievement("T", "", {badge(std::string(49, 'a'), "g", "gold")}), "err:\"invalid_badge\""},
      {achievement("T", "", {good, badge("a", "g", "Gold")}), "err:\"invalid_badge\""},
      {achievement("T", "", {badge("a", "g", "bronze")}), "err:\"invalid_badge\""},
  };
  for (const auto& c : refused) EXPECT_EQ(w.call("alert_show_achievement", c.args), c.answer) << c.args;
  EXPECT_TRUE(w.call("alert_show_achievement", achievement("T", "", {badge("a", "g", "gold", "-1")}))
                  .starts_with("err:\"invalid args `args` for command `alert_show_achievement`"));
  EXPECT_TRUE(w.call("alert_show_achievement", R"({"args":{"title":"T","body":""}})").starts_with("err:\"invalid args"));
  ASSERT_TRUE(ensure_alert_popup_window(w.shell));
  EXPECT_EQ(w.call("alert_show_achievement", achievement("T", "", {}), "alert-popup"), "err:\"wrong_window\"");

  std::string title(100, 'x');
  std::string body(200, 'y');
  auto alert = validate_achievement_args(
      {" " + title + " ", body, {{"a", "g", "none", 0}, {"b", "g", "silver", 4294967295}, {"c", "g", "radiant", 2},
                                 {"d", "g", "gold", 1}, {"BAD", "", "x", 0}}});
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, std::string(80, 'x'));
  EXPECT_EQ(alert->body, std::string(160, 'y'));
  EXPECT_EQ(alert->badges.size(), 3u) << "only three are checked and kept";
  EXPECT_EQ(alert->tag, "achievement");
  // The array forms are read as the object forms.
  EXPECT_EQ(w.call("alert_show_achievement", R"({"args":["T","",[["a","g","gold",1]]]})"), "ok:\"nothing\"")
      << "signed out";
}

TEST_F(Popup, AnAchievementShowsOnlyWhenTheSessionSettingsAndScreenAllow) {
  w.page_lays_out(150);
  const std::string args = achievement("First focus", "Well done", {badge("focus_1", "focus", "gold", "3")});
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"nothing\"") << "signed out";
  auto lease = w.sign_in();
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"popup\"");
  EXPECT_NE(w.events.of("alert:popup").back().find(
                R"("kind":"achievement","source":"Achievement","title":"First focus","body":"Well done","buttons":[],)"
                R"("close_label":"Close","badges":[{"art":"focus_1","group":"focus","frame":"gold","stars":3}])"),
            std::string::npos);
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"popup\"") << "the newer replaces the older";
  EXPECT_EQ(queued(), std::vector<std::uint32_t>{2});

  w.presence->value = NotificationPresence::Presenting;
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"nothing\"");
  w.presence->value = NotificationPresence::Normal;
  w.write_config("[alerts]\nstyle = \"popup\"\nachievement_popup = false\n");
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"nothing\"");
  w.write_config("[alerts]\nmessage_popups = false\n");
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"nothing\"");
  w.write_config("");
  for (const char* tag : {"a", "b", "c"}) ASSERT_TRUE(present(alert_of(AlertKind::calendar, tag)));
  EXPECT_EQ(w.call("alert_show_achievement", args), "ok:\"nothing\"");
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{3, 4, 5})) << "the other cards stay";
  EXPECT_EQ(w.state->registered_ids(), (std::vector<std::uint64_t>{3, 4, 5, 6}))
      << "a refused card stays registered; the declined ones never were";
}

}  // namespace
}  // namespace sorvane::alert
