// The engine loop on a manual clock: each second of clock is one tick.

#include "feature/toolbox/engine/mod.hpp"

#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "feature/toolbox/engine/alerts.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"
#include "kernel/text/siphash.hpp"
#include "feature/toolbox/testing.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class FakeAlerts final : public AlertPort {
 public:
  boost::asio::awaitable<std::expected<config::AlertsConfig, std::string>> load_alerts_config() override {
    std::lock_guard lock(mutex_);
    if (read_fails) co_return std::unexpected(std::string("blocking read failed"));
    co_return switches;
  }
  boost::asio::awaitable<AlertOutcome> dispatch_alert(Alert alert, platform::Shell&) override {
    std::lock_guard lock(mutex_);
    dispatched.push_back(std::move(alert));
    co_return outcome;
  }
  std::vector<Alert> taken() {
    std::lock_guard lock(mutex_);
    return dispatched;
  }
  std::mutex mutex_;
  config::AlertsConfig switches;
  bool read_fails = false;
  AlertOutcome outcome = AlertOutcome::system;
  std::vector<Alert> dispatched;
};

class FakePreferences final : public PreferencesPort {
 public:
  boost::asio::awaitable<bool> notify_pomodoro_complete() override { co_return notify.load(); }
  std::atomic<bool> notify{true};
};

class EngineLoopTest : public ToolboxTest {
 public:
  EngineLoopTest() { ui_language::set_ui_language_sources({[] { return std::string("en"); }, {}}); }
  ~EngineLoopTest() override {
    stop();
    ui_language::set_ui_language_sources({});
  }

  EngineLoop loop_inputs() {
    return EngineLoop{.app = &shell_,
                      .pool = *pool_,
                      .cipher = cipher_,
                      .engine = engine_,
                      .sync = signals_,
                      .focus_ticks = ticks_ ? &*ticks_ : nullptr,
                      .token = token_,
                      .gate = lease_->commit_gate,
                      .clock = clock_,
                      .ports = ToolboxPortSet{alerts_, preferences_, calendar_},
                      .on_wait = [w = waits_] {
                        std::lock_guard lock(w->mutex);
                        ++w->count;
                        w->cv.notify_all();
                      }};
  }
  void start() {
    task_ = async::spawn(rt_.executor(), "toolbox.engine", [this] { return run_engine_loop(loop_inputs()); });
    settle();
  }
  void stop() {
    if (!task_.valid()) return;
    token_.cancel();
    run([&]() -> boost::asio::awaitable<void> { co_await task_.wait(); });
    task_ = {};
  }
  // Waits until the loop sleeps towards its next tick.
  void settle() {
    run([&] { return clock_->wait_for_sleepers(1); });
  }
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock_->advance(1s);
      settle();
    }
  }
  // Runs `action` while the loop waits, then blocks until the loop has served
  // what it woke for and waits again (a sleeper count cannot tell the old wait
  // from the new one).
  template <class F>
  void served(F action) {
    settle();
    std::unique_lock lock(waits_->mutex);
    const std::size_t mark = waits_->count;
    lock.unlock();
    action();
    lock.lock();
    ASSERT_TRUE(waits_->cv.wait_for(lock, 30s, [&] { return waits_->count > mark; })) << "the loop never waited again";
  }
  std::vector<std::string> timers() { return events_.of("toolbox:timer"); }

  struct Waits {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
  };
  std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();

  async::CancellationToken token_;
  std::optional<async::Receiver<FocusTick>> ticks_;
  async::JoinHandle<void> task_;
  std::shared_ptr<FakeAlerts> alerts_ = std::make_shared<FakeAlerts>();
  std::shared_ptr<FakePreferences> preferences_ = std::make_shared<FakePreferences>();
};

std::int64_t remaining_in(const std::string& snapshot) {
  const auto at = snapshot.find("\"remaining_seconds\":");
  return std::stoll(snapshot.substr(at + 20));
}

TEST_F(EngineLoopTest, TicksOnlySendWhileATimerRunsAndStoreOnChange) {
  start();
  EXPECT_TRUE(timers().empty()) << "an idle tick sends nothing";
  EXPECT_EQ(query<std::string>("SELECT value FROM meta WHERE key = 'toolbox_timer_runtime'").size(), 1u);
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  seconds(3);
  ASSERT_EQ(timers().size(), 3u);
  EXPECT_EQ(remaining_in(timers()[0]), 1499);
  EXPECT_EQ(remaining_in(timers()[2]), 1497);
  EXPECT_NE(query<std::string>("SELECT value FROM meta WHERE key = 'toolbox_timer_runtime'")[0].find("\"is_running\":true"),
            std::string::npos);
}

TEST_F(EngineLoopTest, AFocusPhaseIsRecordedAndAnnounced) {
  start();
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  clock_->advance(25min);
  settle();
  ASSERT_TRUE(events_.wait_for("toolbox:fired", 1));
  EXPECT_EQ(events_.of("toolbox:fired")[0],
            R"({"kind":"pomodoro_focus","title":"Focus session complete","body":"Your 25-minute focus session “专注时刻” is complete. Take a break.","os_delivered":true})");
  EXPECT_EQ(core().pomodoro.phase, Phase::short_break);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM toolbox_sessions_local WHERE local_dirty = 1")[0], 1);
  EXPECT_EQ(alerts_->taken()[0].tag, "pomodoro");

  preferences_->notify = false;
  clock_->advance(5min);
  settle();
  ASSERT_TRUE(events_.wait_for("toolbox:fired", 2));
  EXPECT_EQ(events_.of("toolbox:fired")[1],
            R"({"kind":"pomodoro_break","title":"Break complete","body":"Your short break is over. Ready for the next session?","os_delivered":true})");
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  clock_->advance(25min);
  settle();
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM toolbox_sessions_local")[0], 2) << "recorded without the alert";
  clock_->advance(5min);
  settle();
  ASSERT_TRUE(events_.wait_for("toolbox:fired", 3));
  ASSERT_EQ(alerts_->taken().size(), 3u) << "no focus alert with the preference off";
  EXPECT_EQ(alerts_->taken()[2].kind, AlertKind::pomodoro_break);
}

TEST_F(EngineLoopTest, CompletionStampsRiseWhenTheClockStepsBack) {
  engine_->with_core([&](EngineCore& c) {
    c.pomodoro.duration_minutes = 5;
    c.pomodoro.remaining_seconds = 300;
    c.short_break_minutes = 1;
  });
  start();
  std::vector<std::int64_t> stamps;
  for (int i = 0; i < 3; ++i) {
    engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
    clock_->advance(5min);
    settle();
    clock_->advance(1min);
    settle();
    set_now(now() - 30 * 60'000);  // the wall clock steps back
  }
  for (std::int64_t at : query<std::int64_t>("SELECT edited_at_ms FROM toolbox_sessions_local ORDER BY edited_at_ms")) {
    stamps.push_back(at);
  }
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_LT(stamps[0], stamps[1]);
  EXPECT_EQ(stamps[2], stamps[1] + 1);
}

TEST_F(EngineLoopTest, TheRuntimeRecordIsRetriedEveryTickUntilItIsWritten) {
  ASSERT_TRUE(exec_script("CREATE TRIGGER no_meta BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'full'); END"));
  start();
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  seconds(2);
  EXPECT_EQ(logged("toolbox_timer_runtime 写入失败（下一秒重试）"), 3u);
  EXPECT_EQ(timers().size(), 2u) << "the timers keep running";
  ASSERT_TRUE(exec_script("DROP TRIGGER no_meta"));
  seconds(1);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM meta WHERE key = 'toolbox_timer_runtime'")[0], 1);
  seconds(1);
  EXPECT_EQ(logged("toolbox_timer_runtime 写入失败（下一秒重试）"), 3u);
}

TEST_F(EngineLoopTest, ASleepFiresOnceAndReArmsFromTheTick) {
  engine_->with_core([&](EngineCore& c) {
    c.reminders.selected.ref = PresetReminder{"喝水提醒"};
    start_reminder(c.reminders, std::nullopt, now());
  });
  start();
  clock_->advance(5h);
  settle();
  ASSERT_TRUE(events_.wait_for("toolbox:fired", 1));
  EXPECT_EQ(core().reminders.selected.runtime.fired_count, 1u);
  EXPECT_EQ(core().reminders.selected.runtime.end_at_ms, now() + 20 * 60'000);
  EXPECT_EQ(events_.of("toolbox:fired")[0],
            R"({"kind":"reminder","title":"Reminder","body":"Time for some water. Stay hydrated.","os_delivered":true})");
  EXPECT_EQ(alerts_->taken()[0].tag, alert_topic_key(AlertKind::reminder, "Reminder", "Time for some water. Stay hydrated."));
}

TEST_F(EngineLoopTest, FocusTicksCountWhitelistedTimeOnly) {
  auto channel = async::Channel<FocusTick>::create(8);
  ticks_ = std::move(channel.receiver);
  start();
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  auto send = [&](bool whitelisted, std::chrono::milliseconds later) {
    served([&] {
      set_now(now() + later.count());
      ASSERT_TRUE(channel.sender.try_send(FocusTick{"app", "title", whitelisted, false}));
    });
  };
  send(true, 0ms);
  send(true, 1500ms);   // +1.5 s
  send(true, 9000ms);   // a gap: at most 2 s
  send(false, 1000ms);  // not whitelisted: the span ends
  send(true, 1000ms);   // starts a new span, adds nothing
  EXPECT_EQ(core().focused_ms, 3500);

  channel.sender = {};  // the forwarder is gone: the loop goes on without ticks
  seconds(2);
  EXPECT_EQ(timers().size(), 2u);
}

TEST_F(EngineLoopTest, ADeletedCustomReminderIsDroppedOnTheChangeSignal) {
  const std::string id = "0190f3a2-7b1c-7def-8a00-1234567890ab";
  engine_->with_core([&](EngineCore& c) {
    c.reminders.selected.ref = CustomReminder{id};
    start_reminder(c.reminders, std::nullopt, now());
  });
  start();
  const std::size_t before = timers().size();
  served([&] {
    engine_->raise_change();
    engine_->raise_change();
  });
  EXPECT_FALSE(core().reminders.selected.ref);
  EXPECT_FALSE(core().reminders.selected.runtime.is_running);
  EXPECT_EQ(logged("自定义提醒已删除 → 取消对应计时器并清理引用"), 1u);
  EXPECT_EQ(timers().size(), before + 1);
  auto stored = run([&] { return get_meta_value(*pool_, kTimerConfigKey); });
  EXPECT_NE((*stored)->find(R"("selected_reminder_ref":null)"), std::string::npos);
}

TEST_F(EngineLoopTest, AFailedRecordingIsKeptAndRetried) {
  ASSERT_TRUE(exec_script("ALTER TABLE toolbox_sessions_local RENAME TO sessions_away"));
  start();
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  clock_->advance(25min);
  settle();
  seconds(2);
  EXPECT_EQ(logged("番茄会话落库失败（转移照常，本条丢失）"), 1u) << "warned once";
  ASSERT_EQ(core().pending_sessions.size(), 1u);
  const std::string id = core().pending_sessions[0].session_id;
  ASSERT_TRUE(exec_script("ALTER TABLE sessions_away RENAME TO toolbox_sessions_local"));
  seconds(1);
  EXPECT_TRUE(core().pending_sessions.empty());
  EXPECT_TRUE(row(ToolboxKind::sessions, id));

  // One lost at sign-out is an error.
  ASSERT_TRUE(exec_script("ALTER TABLE toolbox_sessions_local RENAME TO sessions_away"));
  clock_->advance(5min);
  settle();
  engine_->with_core([&](EngineCore& c) { start_pomodoro(c, now()); });
  clock_->advance(25min);
  settle();
  stop();
  EXPECT_EQ(logged("番茄会话未能落库，随登出丢弃"), 1u);
  EXPECT_EQ(logged("toolbox EngineLoop 退出（cancel）"), 1u);
}

TEST_F(EngineLoopTest, AnUnsavedConfigurationIsSavedOnceTheDatabaseTakesIt) {
  engine_->with_core([](EngineCore& c) {
    c.session_label = "Later";
    c.config_unsaved = true;
  });
  ASSERT_TRUE(exec_script("CREATE TRIGGER no_meta BEFORE INSERT ON meta WHEN NEW.key = 'toolbox_timer_config' BEGIN "
                          "SELECT RAISE(ABORT, 'full'); END"));
  start();
  seconds(1);
  EXPECT_TRUE(core().config_unsaved);
  ASSERT_TRUE(exec_script("DROP TRIGGER no_meta"));
  seconds(1);
  EXPECT_FALSE(core().config_unsaved);
  EXPECT_EQ(json::decode<TimerConfig>(*run([&] { return get_meta_value(*pool_, kTimerConfigKey); }).value())->session_label,
            "Later");
}

TEST_F(EngineLoopTest, TheFirstTickRestoresTheStoredRun) {
  EngineCore before = engine_core_from_config(TimerConfig{});
  start_pomodoro(before, now() - 20 * 60'000);
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kTimerRuntimeKey, serialize_persisted_runtime(build_persisted_runtime(before))); }));
  auto fresh = std::make_shared<ToolboxEngine>();
  ASSERT_TRUE(run([&] { return seed_toolbox_engine(*pool_, *cipher_, *fresh, 0); }));
  engine_ = fresh;
  start();
  ASSERT_EQ(timers().size(), 1u);
  EXPECT_EQ(remaining_in(timers()[0]), 300) << "five minutes of the focus are left";
  clock_->advance(5min);
  settle();
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM toolbox_sessions_local")[0], 1) << "completed on time";
}

TEST_F(EngineLoopTest, SeedingFallsBackOnDamagedRecords) {
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kTimerRuntimeKey, "{"); }));
  auto engine = std::make_shared<ToolboxEngine>();
  ASSERT_TRUE(run([&] { return seed_toolbox_engine(*pool_, *cipher_, *engine, 1); }));
  EXPECT_EQ(engine->with_core([](EngineCore& c) { return c.session_label; }), "Focus session");
  EXPECT_EQ(logged("toolbox_timer_runtime JSON 损坏，计时器从头开始"), 1u);
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kTimerConfigKey, R"({"duration_minutes":"x"})"); }));
  ASSERT_TRUE(run([&] { return seed_toolbox_engine(*pool_, *cipher_, *engine, 1); }));
  EXPECT_EQ(engine->with_core([](EngineCore& c) { return c.session_label; }), "专注时刻");
  EXPECT_EQ(logged("toolbox_timer_config JSON 损坏，回退默认配置"), 1u);
}

class AlertTaskTest : public EngineLoopTest {
 public:
  void deliver(AlertKind kind, std::string title = "T", std::string body = "B") {
    run([&] {
      return deliver_toolbox_alert(ToolboxAlert{&shell_, alerts_, kind, title, body, token_.child(), lease_->commit_gate});
    });
  }
};

TEST_F(AlertTaskTest, SwitchesDecideWhatIsShown) {
  alerts_->switches.pomodoro_break_alert = false;
  deliver(AlertKind::pomodoro_break);
  deliver(AlertKind::pomodoro_focus);
  alerts_->switches.timer_alerts = false;
  deliver(AlertKind::reminder);
  EXPECT_EQ(events_.count("toolbox:fired"), 1u);
  EXPECT_EQ(logged("toolbox alert off in settings"), 2u);
  alerts_->read_fails = true;
  deliver(AlertKind::reminder);
  EXPECT_EQ(events_.count("toolbox:fired"), 2u) << "a failed read delivers";

  alerts_->read_fails = false;
  alerts_->switches.timer_alerts = true;
  alerts_->outcome = AlertOutcome::nothing;
  deliver(AlertKind::reminder);
  EXPECT_NE(events_.of("toolbox:fired").back().find(R"("os_delivered":false)"), std::string::npos);

  sign_out();
  deliver(AlertKind::reminder);
  EXPECT_EQ(events_.count("toolbox:fired"), 3u) << "a session that ended shows and emits nothing";
  EXPECT_EQ(alerts_->taken().size(), 3u);
}

TEST_F(AlertTaskTest, ReminderTopicKeys) {
  EXPECT_EQ(alert_topic_key(AlertKind::reminder, "T", "B"), alert_topic_key(AlertKind::reminder, "T", "B"));
  EXPECT_NE(alert_topic_key(AlertKind::reminder, "T", "B"), alert_topic_key(AlertKind::reminder, "T", "C"));
  EXPECT_EQ(alert_topic_key(AlertKind::reminder, "T", "B"), text::hashed_topic_key("reminder", "T\nB"));
  EXPECT_EQ(alert_topic_key(AlertKind::pomodoro_break, "T", "B"), "pomodoro");
}

}  // namespace
}  // namespace sorvane::toolbox
