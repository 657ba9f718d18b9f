#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/testing.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;

std::string error_of(const CmdError& e) { return e.code + " " + e.message; }
constexpr std::string_view kNotReady = "not_ready toolbox feature 未就绪（未登录或 Context 未注入）";

class TimerCommandsTest : public ToolboxTest {
 protected:
  template <class T>
  std::string err(const CmdResult<T>& r) {
    return r ? std::string("ok") : error_of(r.error());
  }
  App app() { return std::ref(shell_); }
};

TEST_F(TimerCommandsTest, TheFrameRefusesAnyOtherUserAlike) {
  for (std::string_view form : std::initializer_list<std::string_view>{kUser, "0B6BD7E01C2D4E5F8A9B0C1D2E3F4A5B", "{0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b}",
                                "urn:uuid:0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_TRUE(run([&] { return toolbox_status_get(slot_, std::string(form)); })) << form;
  }
  for (std::string_view other : std::initializer_list<std::string_view>{"", "nope", "7d3c2b1a-0f9e-4d8c-b7a6-958473625140"}) {
    EXPECT_EQ(err(run([&] { return toolbox_status_get(slot_, std::string(other)); })), kNotReady) << other;
  }
  EXPECT_EQ(run([&] { return toolbox_runtime_status(slot_); })->user_id, kUser);

  sign_out();
  EXPECT_EQ(err(run([&] { return toolbox_status_get(slot_, std::string(kUser)); })), kNotReady);
  EXPECT_EQ(err(run([&] { return toolbox_runtime_status(slot_); })), kNotReady);
  auto empty = std::make_shared<ToolboxStateSlot>();
  EXPECT_EQ(err(run([&] { return toolbox_pomodoro_start(app(), empty, std::string(kUser)); })), kNotReady);
}

TEST_F(TimerCommandsTest, PomodoroTransitionsEmitTheirSnapshot) {
  const std::string user(kUser);
  auto started = run([&] { return toolbox_pomodoro_start(app(), slot_, user); });
  ASSERT_TRUE(started);
  EXPECT_EQ(json::encode(*started), R"({"os_permission_granted":true})");
  ASSERT_EQ(events_.count("toolbox:timer"), 1u);
  EXPECT_NE(events_.of("toolbox:timer")[0].find(R"("is_running":true,"is_paused":false,"remaining_seconds":1500)"),
            std::string::npos);

  EXPECT_EQ(err(run([&] { return toolbox_pomodoro_start(app(), slot_, user); })),
            "invalid_state 当前计时状态不允许该操作");
  EXPECT_EQ(err(run([&] { return toolbox_pomodoro_resume(app(), slot_, user); })),
            "invalid_state 当前计时状态不允许该操作");
  EXPECT_EQ(events_.count("toolbox:timer"), 1u) << "a refusal emits nothing";

  clock_->advance(std::chrono::milliseconds(10'500));
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_pause(app(), slot_, user); }));
  EXPECT_EQ(core().pomodoro.remaining_seconds, 1490);
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_resume(app(), slot_, user); }));
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_skip(app(), slot_, user); }));
  EXPECT_EQ(core().pomodoro.phase, Phase::short_break);
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_reset(app(), slot_, user); }));
  EXPECT_FALSE(core().pomodoro.is_running);
  EXPECT_EQ(events_.count("toolbox:timer"), 5u);
}

TEST_F(TimerCommandsTest, AnEndedSessionKeepsTheChangeButSendsNothing) {
  // The gate closes between the transition and the delivery.
  sign_out();
  publish();  // the context stays, its session is gone
  auto r = run([&]() -> Task<void> {
    // local_ctx refuses at once, so drive the steps by hand past it.
    auto held = co_await slot_->read();
    const std::int64_t t = now_ms(*held);
    auto snapshot = held->engine->with_core([&](EngineCore& c) {
      start_pomodoro(c, t);
      return toolbox_timer_snapshot(c, t);
    });
    co_return commit_toolbox_timer_emit(shell_, *held, snapshot);
  });
  EXPECT_EQ(err(r), kNotReady);
  EXPECT_TRUE(core().pomodoro.is_running);
  EXPECT_EQ(events_.count("toolbox:timer"), 0u);
}

TEST_F(TimerCommandsTest, ReminderTimersFollowTheirTarget) {
  const std::string user(kUser);
  ReminderTargetArgs none{};
  EXPECT_TRUE(run([&] { return toolbox_reminder_start(app(), slot_, user, std::nullopt); }));
  EXPECT_TRUE(run([&] { return toolbox_reminder_pause(app(), slot_, user, none); }));
  ReminderTargetArgs water{ReminderRef{PresetReminder{"喝水提醒"}}};
  EXPECT_EQ(err(run([&] { return toolbox_reminder_reset(app(), slot_, user, water); })),
            "invalid_state 当前计时状态不允许该操作");
  EXPECT_TRUE(run([&] { return toolbox_reminder_resume(app(), slot_, user, std::nullopt); }));
  EXPECT_TRUE(run([&] { return toolbox_reminder_reset(app(), slot_, user, std::nullopt); }));
  EXPECT_EQ(events_.count("toolbox:timer"), 4u);
}

struct ConfigCase {
  const char* name;
  PomodoroConfigArgs args;
  const char* error;  // empty: accepted
};

TEST_F(TimerCommandsTest, PomodoroConfigurationIsCheckedInOrder) {
  auto args = [](std::uint32_t minutes, std::string label) {
    PomodoroConfigArgs a;
    a.duration_minutes = minutes;
    a.label = std::move(label);
    return a;
  };
  auto with = [](PomodoroConfigArgs a, auto change) {
    change(a);
    return a;
  };
  const std::string fifty(150, 'x');
  std::string chinese50;
  for (int i = 0; i < 50; ++i) chinese50 += "专";
  const ConfigCase cases[] = {
      {"4 minutes", args(4, "a"), "invalid_argument 时长须为 5 到 180 分钟"},
      {"181 minutes", args(181, ""), "invalid_argument 时长须为 5 到 180 分钟"},
      {"5 minutes", args(5, "a"), ""},
      {"180 minutes", args(180, "a"), ""},
      {"short break 0", with(args(25, "a"), [](auto& a) { a.short_break_minutes = 0; }),
       "invalid_argument 休息时长须为 1 到 60 分钟"},
      {"long break 61", with(args(25, "a"), [](auto& a) { a.long_break_minutes = 61; }),
       "invalid_argument 休息时长须为 1 到 60 分钟"},
      {"blank label", args(25, " \t\u3000"), "invalid_argument 会话标签不能为空"},
      {"50 characters", args(25, chinese50), ""},
      {"51 characters", args(25, chinese50 + "注"), "invalid_argument 会话标签最长 50 字符"},
      {"preset with a space", with(args(25, "a"), [](auto& a) { a.preset_name = "阅读时光 "; }),
       "invalid_argument 未知的番茄钟预设"},
      {"tag not a uuid", with(args(25, "a"), [](auto& a) { a.tag_id = "tag"; }),
       "invalid_argument 标签 id 必须是 UUID"},
  };
  for (const ConfigCase& c : cases) {
    auto r = run([&] { return toolbox_pomodoro_config_set(app(), slot_, std::string(kUser), c.args); });
    EXPECT_EQ(err(r), *c.error ? c.error : "ok") << c.name;
  }

  PomodoroConfigArgs good = args(50, "  Deep work \n");
  good.tag_id = "5F0E3C1A-2B4D-4C6E-8F10-123456789ABC";
  good.preset_name = "编程时间";
  good.short_break_minutes = 10;
  auto snapshot = run([&] { return toolbox_pomodoro_config_set(app(), slot_, std::string(kUser), good); });
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->pomodoro.label, "Deep work");
  EXPECT_EQ(snapshot->pomodoro.tag_id, "5f0e3c1a-2b4d-4c6e-8f10-123456789abc");
  EXPECT_EQ(snapshot->pomodoro.remaining_seconds, 3000);
  EXPECT_EQ(events_.of("toolbox:timer").back(), serialize_toolbox_timer_snapshot(*snapshot));
  // What is stored is what the engine holds.
  auto stored = run([&] { return get_meta_value(*pool_, kTimerConfigKey); });
  EXPECT_EQ(**stored, serialize_timer_config(snapshot_timer_config(core())));
}

TEST_F(TimerCommandsTest, ARunningPomodoroRefusesLengthChangesOnly) {
  const std::string user(kUser);
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_start(app(), slot_, user); }));
  PomodoroConfigArgs a{30, "a", {}, {}, {}, {}};
  EXPECT_EQ(err(run([&] { return toolbox_pomodoro_config_set(app(), slot_, user, a); })),
            "invalid_state 当前计时状态不允许该操作");
  a.duration_minutes = 25;
  a.label = "Renamed";
  a.long_break_minutes = 20;
  EXPECT_TRUE(run([&] { return toolbox_pomodoro_config_set(app(), slot_, user, a); })) << "breaks may change in focus";
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_skip(app(), slot_, user); }));
  a.long_break_minutes = 25;
  EXPECT_EQ(err(run([&] { return toolbox_pomodoro_config_set(app(), slot_, user, a); })),
            "invalid_state 当前计时状态不允许该操作");
  EXPECT_EQ(core().long_break_minutes, 20u);
}

TEST_F(TimerCommandsTest, AFailedSaveKeepsTheLiveChangeAndItsSnapshot) {
  ASSERT_TRUE(exec_script("DROP TABLE meta"));
  PomodoroConfigArgs a{40, "Writing", {}, {}, {}, {}};
  auto r = run([&] { return toolbox_pomodoro_config_set(app(), slot_, std::string(kUser), a); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_TRUE(r.error().message.starts_with("本地数据库错误: ")) << r.error().message;
  EXPECT_EQ(core().pomodoro.duration_minutes, 40u);
  EXPECT_TRUE(core().config_unsaved);
  ASSERT_EQ(events_.count("toolbox:timer"), 1u);
  EXPECT_NE(events_.of("toolbox:timer")[0].find(R"("label":"Writing")"), std::string::npos);
}

TEST_F(TimerCommandsTest, ReminderConfiguration) {
  const std::string user(kUser);
  auto set = [&](ReminderConfigArgs a) { return run([&] { return toolbox_reminder_config_set(app(), slot_, nullptr, user, a); }); };
  EXPECT_EQ(err(set({25, 0, 0, {}, false})), "invalid_argument 间隔仅支持 5/10/15/20/30/45/60/90 分钟");
  EXPECT_EQ(err(set({7, 0, 0, {}, true})), "invalid_argument 间隔仅支持 5/10/15/20/30/45/60/90 分钟");
  EXPECT_EQ(err(set({90, 4, 0, {}, false})), "invalid_argument 循环设置取值非法（0-3）");
  EXPECT_EQ(err(set({90, 3, 128, {}, false})), "invalid_argument 星期掩码非法（bit0-bit6）");
  EXPECT_EQ(err(set({90, 3, 127, PresetReminder{"Water"}, false})), "invalid_argument 未知的提醒预设");
  EXPECT_EQ(err(set({90, 3, 127, CustomReminder{"nope"}, false})), "not_found 自定义提醒不存在");
  auto applied = set({90, 3, 127, PresetReminder{"喝水提醒"}, false});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->reminder.interval_minutes, 90u);
  EXPECT_EQ(applied->reminders.size(), 2u) << "the plain timer is parked";
  ASSERT_TRUE(run([&] { return toolbox_reminder_start(app(), slot_, user, std::nullopt); }));
  EXPECT_EQ(err(set({30, 0, 0, PresetReminder{"喝水提醒"}, false})), "invalid_state 当前计时状态不允许该操作");
  EXPECT_TRUE(set({30, 2, 0, PresetReminder{"喝水提醒"}, true})) << "select only keeps the interval";
}

TEST_F(TimerCommandsTest, ConfigGetDefaultsByLanguage) {
  ui_language::set_ui_language_sources({[] { return std::string("en"); }, {}});
  const std::string user(kUser);
  EXPECT_EQ(run([&] { return toolbox_config_get(slot_, user); })->session_label, "Focus session");
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kTimerConfigKey, "not json"); }));
  EXPECT_EQ(run([&] { return toolbox_config_get(slot_, user); })->session_label, "专注时刻");
  EXPECT_EQ(logged("toolbox_timer_config JSON 损坏，回退默认配置"), 1u);
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kTimerConfigKey, "{}"); }));
  EXPECT_EQ(*run([&] { return toolbox_config_get(slot_, user); }), TimerConfig{});
  ui_language::set_ui_language_sources({});
}

TEST_F(TimerCommandsTest, SetActiveWritesFlagAndChannelForTheUserOnly) {
  auto flag = std::make_shared<ToolboxActiveFlag>();
  auto seen = signals_->subscribe_active();
  EXPECT_EQ(err(run([&] { return toolbox_set_active(slot_, flag, {true, "7d3c2b1a-0f9e-4d8c-b7a6-958473625140"}); })),
            kNotReady);
  EXPECT_FALSE(flag->get());
  EXPECT_FALSE(seen.has_changed());
  ASSERT_TRUE(run([&] { return toolbox_set_active(slot_, flag, {true, std::string(kUser)}); }));
  EXPECT_TRUE(flag->get());
  EXPECT_TRUE(seen.borrow_and_update());
  ASSERT_TRUE(run([&] { return toolbox_set_active(slot_, flag, {true, std::string(kUser)}); }));
  EXPECT_TRUE(seen.has_changed()) << "the same value still counts as a change";
}

}  // namespace
}  // namespace sorvane::toolbox
