// The alert thread over scripted desktop services, and the content it
// sends.

#include "feature/alert/native.hpp"
#include "feature/alert/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::alert {
namespace {

using platform::notify::Notification;
using testing::AlertWorld;
using ui_language::UiLanguage;

TEST(ToastContent, XmlDocumentFollowsTheKindAndTheLanguage) {
  EXPECT_EQ(build_toast_xml(AlertKind::achievement, "Badge", "Got it", UiLanguage::english),
            "<toast launch=\"open\" duration=\"long\"><visual><binding template=\"ToastGeneric\"><text>Badge</text>"
            "<text>Got it</text><text placement=\"attribution\">Achievement</text></binding></visual>"
            "<actions></actions><audio silent=\"true\"/></toast>");
  EXPECT_EQ(build_toast_xml(AlertKind::test, "T", " \n\u3000", UiLanguage::japanese),
            "<toast launch=\"open\" scenario=\"reminder\"><visual><binding template=\"ToastGeneric\"><text>T</text>"
            "<text placement=\"attribution\">Sorvane</text></binding></visual><actions><action content=\"閉じる\" "
            "arguments=\"dismiss\" activationType=\"system\"/></actions><audio silent=\"true\"/></toast>");
  const std::string calendar = build_toast_xml(AlertKind::calendar, "<a&'\">\r", "", UiLanguage::english);
  EXPECT_NE(calendar.find("<text>&lt;a&amp;&apos;&quot;&gt;</text>"), std::string::npos) << calendar;
  EXPECT_NE(calendar.find("<action content=\"Remind me in 5 min\" arguments=\"snooze\" activationType=\"foreground\"/>"
                          "<action content=\"Dismiss\" arguments=\"dismiss\" activationType=\"system\"/>"),
            std::string::npos)
      << calendar;
  EXPECT_EQ(xml_escape("a\tb\nc\x01\x7f\xC2\x85\xC2\xA0\xC3\xA9"), "a\tb\nc\xC2\xA0\xC3\xA9");
}

TEST(ToastContent, DesktopNotificationTakesWhatTheServiceOffers) {
  const ToastContent calendar{AlertKind::calendar, "Stand-up", "In <5> min", UiLanguage::english};
  Notification full = build_desktop_notification(calendar, {"actions", "body", "body-markup"}, 7, "com.sorvane.app");
  EXPECT_EQ(full.app_name, "Sorvane");
  EXPECT_EQ(full.replaces_id, 7u);
  EXPECT_EQ(full.summary, "Stand-up");
  EXPECT_EQ(full.body, "In &lt;5&gt; min");
  EXPECT_EQ(full.actions, (std::vector<std::pair<std::string, std::string>>{
                              {"snooze", "Remind me in 5 min"}, {"dismiss", "Dismiss"}, {"default", "Open"}}));
  EXPECT_TRUE(full.suppress_sound);
  EXPECT_EQ(full.desktop_entry, "com.sorvane.app");
  EXPECT_EQ(full.expire_timeout_ms, 0);

  Notification bare = build_desktop_notification(calendar, {"body"}, 0, "com.sorvane.app");
  EXPECT_EQ(bare.body, "In <5> min");
  EXPECT_TRUE(bare.actions.empty());
  const struct {
    AlertKind kind;
    std::int32_t expiry;
  } expiries[] = {{AlertKind::pomodoro_focus, 0}, {AlertKind::pomodoro_break, 0}, {AlertKind::reminder, 25'000},
                  {AlertKind::calendar, 0},       {AlertKind::test, 0},           {AlertKind::achievement, 25'000}};
  for (const auto& e : expiries) {
    EXPECT_EQ(build_desktop_notification({e.kind, "t", "  ", UiLanguage::english}, {"actions"}, 0, "x").expire_timeout_ms,
              e.expiry)
        << kind_name(e.kind);
  }
  EXPECT_EQ(build_desktop_notification({AlertKind::achievement, "t", "\n", UiLanguage::simplified_chinese},
                                       {"actions", "body-markup"}, 0, "x")
                .actions,
            (std::vector<std::pair<std::string, std::string>>{{"default", "打开"}}));
  EXPECT_TRUE(build_desktop_notification({AlertKind::test, "t", " \t", UiLanguage::english}, {}, 0, "x").body.empty());

  const std::pair<std::string_view, AlertAction> clicks[] = {
      {"dismiss", AlertAction::dismiss}, {"snooze", AlertAction::snooze}, {"start_focus", AlertAction::start_focus},
      {"default", AlertAction::open},    {"", AlertAction::open},         {"Dismiss", AlertAction::open}};
  for (const auto& [text, action] : clicks) EXPECT_EQ(action_of_activation(text), action) << text;
}

// The thread of a world, driven directly.
class AlertThreadTest : public ::testing::Test {
 protected:
  struct Reported {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string l) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(l));
    }
    std::vector<std::string> taken() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };

  ToastRequest request(std::string tag, std::string title = "t") {
    ToastRequest r;
    r.app_id = "com.sorvane.app";
    r.content = {AlertKind::reminder, std::move(title), "b", UiLanguage::english};
    r.on_activated = [this, tag](std::string a) { reported.add("click " + tag + " " + a); };
    r.on_dismissed = [this, tag] { reported.add("closed " + tag); };
    r.tag = std::move(tag);
    return r;
  }
  std::expected<void, std::string> show(ToastRequest r) {
    return w.run([&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
      co_return co_await w.state->native().show_toast(std::move(r), *w.clock);
    });
  }
  // Whatever the thread was asked before, it has done.
  void settle() {
    w.run([&]() -> boost::asio::awaitable<void> { co_await w.state->native().stop_alert_sound(*w.clock); });
  }

  AlertWorld w;
  Reported reported;
};

TEST_F(AlertThreadTest, KeepsOneNotificationPerTagAndAtMostSixtyFour) {
  ASSERT_TRUE(show(request("pomodoro", "first")));
  ASSERT_TRUE(show(request("pomodoro", "second")));
  auto shown = w.notifier->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].notification.replaces_id, shown[0].id) << "the same tag replaces the older notification";

  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(show(request("tag-" + std::to_string(i))));
  shown = w.notifier->shown();
  const std::uint32_t pomodoro = shown[1].id;
  const std::uint32_t first_tag = shown[2].id;
  const std::uint32_t last_tag = shown.back().id;
  // 65 tags: the pomodoro one went first.
  w.notifier->click(pomodoro, "dismiss");
  w.notifier->click(first_tag, "default");
  w.notifier->click(last_tag, "snooze");
  w.notifier->click(99'999, "dismiss");
  w.notifier->close_by_service(99'999, 2);
  w.notifier->close_by_service(first_tag, 2);
  w.notifier->close_by_service(first_tag, 2);
  settle();
  EXPECT_EQ(reported.taken(), (std::vector<std::string>{"click tag-1 default", "click tag-64 snooze", "closed tag-1"}));
  // The closed one's id is dead: its tag starts afresh.
  ASSERT_TRUE(show(request("tag-1")));
  EXPECT_EQ(w.notifier->shown().back().notification.replaces_id, 0u);

  w.state->native().remove_alert_toast("com.sorvane.app", "tag-64");
  w.state->native().remove_alert_toast("com.sorvane.app", "never-shown");
  settle();
  EXPECT_EQ(w.notifier->closed(), std::vector<std::uint32_t>{last_tag});
}

TEST_F(AlertThreadTest, AToastWhoseRequesterGaveUpIsNeverLeftOnScreen) {
  w.notifier->hold(true);
  auto first = async::spawn(w.runtime.executor(), "first", [&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await w.state->native().show_toast(request("a"), *w.clock);
  });
  auto second = async::spawn(w.runtime.executor(), "second", [&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await w.state->native().show_toast(request("b"), *w.clock);
  });
  w.notifier->wait_held_call();
  w.sleepers(2);
  w.clock->advance(kToastDeadline);
  auto outcomes = w.run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (auto* h : {&first, &second}) {
      auto r = co_await h->join();
      out.push_back(r && !*r ? r->error() : "other");
    }
    co_return out;
  });
  EXPECT_EQ(outcomes, (std::vector<std::string>{"toast timed out", "toast timed out"}));
  w.notifier->hold(false);
  const auto closed = w.notifier->wait_closed(1);
  settle();
  const auto shown = w.notifier->shown();
  ASSERT_EQ(shown.size(), 1u) << "the second was dropped unshown";
  EXPECT_EQ(closed, std::vector<std::uint32_t>{shown[0].id}) << "the late one was taken down";
  w.notifier->click(shown[0].id, "dismiss");
  settle();
  EXPECT_TRUE(reported.taken().empty());
}

TEST_F(AlertThreadTest, ServiceFailuresAndAThreadThatCannotStart) {
  w.notifier->fail_with("notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(show(request("x")).error(), "notification service unavailable: org.freedesktop.DBus.Error.ServiceUnknown");
  auto setting = [&](AlertThread& t) {
    return w.run([&]() -> boost::asio::awaitable<NotificationSetting> {
      co_return co_await t.query_notification_setting("com.sorvane.app", *w.clock);
    });
  };
  EXPECT_EQ(setting(w.state->native()), NotificationSetting::unknown);
  w.notifier->fail_with(std::nullopt);
  EXPECT_EQ(setting(w.state->native()), NotificationSetting::enabled);

  logging::LogCapture capture;
  AlertThread broken({w.notifier, w.sink, {}, [](std::function<void()>) -> std::thread {
                        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                      }});
  auto refused = w.run([&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return co_await broken.show_toast(request("x"), *w.clock);
  });
  EXPECT_EQ(refused.error(), "alert worker unavailable");
  EXPECT_EQ(setting(broken), NotificationSetting::unknown);
  broken.play_sound_source(WavSound{std::make_shared<const std::string>("RIFF")}, 1.0);
  EXPECT_TRUE(capture.contains("alert worker failed to start"));
  EXPECT_TRUE(w.sink->log().empty());
}

TEST_F(AlertThreadTest, OneSoundAtATimeForAtMostEightSeconds) {
  auto wav = std::make_shared<const std::string>("RIFF....");
  AlertThread& t = w.state->native();
  t.play_sound_source(WavSound{wav}, 0.5);
  t.play_sound_source(WavSound{wav}, 2.0);
  EXPECT_EQ(w.sink->wait_log(3), (std::vector<std::string>{"play", "stop", "play"}));
  EXPECT_EQ(w.sink->played().back().gain, 1.0) << "the gain is limited to 1";
  // Both deadlines fall due; only the second sound's stops anything.
  w.sleepers(2);
  w.clock->advance(kSoundLimit);
  EXPECT_EQ(w.sink->wait_log(4), (std::vector<std::string>{"play", "stop", "play", "stop"}));
  settle();
  EXPECT_EQ(w.sink->log().size(), 4u);

  logging::LogCapture capture;
  t.play_sound_source(FileSound{"relative/custom.wav"}, 1.0);
  settle();
  EXPECT_TRUE(capture.contains("alert sound did not play")) << "a relative path";
  EXPECT_TRUE(capture.contains("not an absolute path"));
  capture.clear();
  w.sink->fail_with("sound server: Connection refused");
  t.play_sound_source(WavSound{wav}, 1.0);
  settle();
  EXPECT_TRUE(capture.contains("sound server: Connection refused"));
  w.sink->fail_with(std::nullopt);
  t.play_sound_source(WavSound{wav}, 1.0);
  settle();
  w.sink->fail_playing("stream lost");
  EXPECT_TRUE(capture.contains("alert sound failed while playing"));
}

}  // namespace
}  // namespace sorvane::alert
