// The timer configuration commands. The setters change the engine core,
// take the whole configuration from it and store it, all under
// timer_config_lock, then send the snapshot.

#include <algorithm>

#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"
#include "feature/toolbox/records.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/text/utf8.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kIntervals[] = {5, 10, 15, 20, 30, 45, 60, 90};

// The arguments as the engine takes them: the label trimmed, the tag id in
// its canonical form.
using PomodoroChange = PomodoroConfigArgs;

CmdResult<PomodoroChange> validate(const PomodoroConfigArgs& args) {
  using cmd_ctx::cmd_error_invalid_argument;
  if (args.duration_minutes < 5 || args.duration_minutes > 180) {
    return std::unexpected(cmd_error_invalid_argument("时长须为 5 到 180 分钟"));
  }
  for (const auto& minutes : {args.short_break_minutes, args.long_break_minutes}) {
    if (minutes && (*minutes < 1 || *minutes > 60)) {
      return std::unexpected(cmd_error_invalid_argument("休息时长须为 1 到 60 分钟"));
    }
  }
  const std::string_view label = text::trim_unicode(args.label);
  if (label.empty()) return std::unexpected(cmd_error_invalid_argument("会话标签不能为空"));
  if (scalar_count(label) > 50) return std::unexpected(cmd_error_invalid_argument("会话标签最长 50 字符"));
  if (args.preset_name && !is_pomodoro_preset(*args.preset_name)) {
    return std::unexpected(cmd_error_invalid_argument("未知的番茄钟预设"));
  }
  std::optional<std::string> tag;
  if (args.tag_id) {
    auto parsed = ids::Uuid::parse(*args.tag_id);
    if (!parsed) return std::unexpected(cmd_error_invalid_argument("标签 id 必须是 UUID"));
    tag = parsed->to_string();
  }
  return PomodoroChange{args.duration_minutes, std::string(label), args.preset_name, std::move(tag),
                        args.short_break_minutes, args.long_break_minutes};
}

// Applies the change; the snapshot and the configuration taken in the same
// section, or the refusal.
struct Applied {
  ToolboxTimerSnapshot snapshot;
  TimerConfig config;
};

CmdResult<Applied> apply_pomodoro(EngineCore& core, const PomodoroChange& c, std::int64_t now) {
  PomodoroRuntime& p = core.pomodoro;
  if (c.duration_minutes != p.duration_minutes && p.is_running) return std::unexpected(cmd_error_invalid_state());
  const std::uint32_t short_break = c.short_break_minutes.value_or(core.short_break_minutes);
  const std::uint32_t long_break = c.long_break_minutes.value_or(core.long_break_minutes);
  const bool breaks_change = short_break != core.short_break_minutes || long_break != core.long_break_minutes;
  if (breaks_change && p.is_running && p.phase != Phase::focus) return std::unexpected(cmd_error_invalid_state());
  if (c.duration_minutes != p.duration_minutes) {
    p.duration_minutes = c.duration_minutes;
    p.remaining_seconds = static_cast<std::int64_t>(c.duration_minutes) * 60;
  }
  core.short_break_minutes = short_break;
  core.long_break_minutes = long_break;
  core.session_label = c.label;
  core.preset_name = c.preset_name;
  core.tag_id = c.tag_id;
  return Applied{toolbox_timer_snapshot(core, now), snapshot_timer_config(core)};
}

// Stores what the setter applied, still under timer_config_lock. A failed
// save keeps the live change, sends its true snapshot and leaves the save
// to the engine loop, which retries it.
Task<ToolboxTimerSnapshot> store_and_commit(platform::Shell& app, const ToolboxContextGeneric& ctx, Applied applied) {
  auto saved = co_await save_timer_config(ctx.pool, applied.config);
  ctx.engine->with_core([&](EngineCore& core) { core.config_unsaved = !saved; });
  if (!saved) {
    result::discard(commit_timer_snapshot(app, ctx, applied.snapshot), "the save's error is the answer");
    co_return std::unexpected(cmd_error_local_db(saved.error()));
  }
  co_return commit_timer_snapshot(app, ctx, std::move(applied.snapshot));
}

}  // namespace

Task<TimerConfig> get_timer_config(const ToolboxStateSlot& slot, std::string_view expected_user_id) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(slot, expected_user_id));
  auto config_lock = co_await ctx->engine->timer_config_lock().lock();
  const auto language = static_cast<std::uint8_t>(ui_language::resolve_ui_language());
  auto config = co_await load_timer_config(ctx->pool, language);
  config_lock.unlock();
  if (!config) co_return std::unexpected(cmd_error_local_db(config.error()));
  co_return commit_toolbox_result(*ctx, std::move(*config));
}

Task<TimerConfig> toolbox_config_get(Slot slot, std::string expected_user_id) {
  co_return co_await get_timer_config(*slot, expected_user_id);
}

Task<ToolboxTimerSnapshot> toolbox_pomodoro_config_set(App app, Slot slot, std::string expected_user_id,
                                                       PomodoroConfigArgs args) {
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const std::int64_t now = now_ms(*ctx);
  const PomodoroChange change = SORVANE_CO_TRY(validate(args));
  auto config_lock = co_await ctx->engine->timer_config_lock().lock();
  auto applied =
      SORVANE_CO_TRY(ctx->engine->with_core([&](EngineCore& core) { return apply_pomodoro(core, change, now); }));
  co_return co_await store_and_commit(app.get(), *ctx, std::move(applied));
}

Task<ToolboxTimerSnapshot> toolbox_reminder_config_set(App app, Slot slot, Auth auth, std::string expected_user_id,
                                                       ReminderConfigArgs args) {
  using cmd_ctx::cmd_error_invalid_argument;
  auto ctx = SORVANE_CO_TRY(co_await toolbox_frame(*slot, expected_user_id));
  const encryption::AccessToken token = co_await best_effort_token(auth);
  SORVANE_CO_TRY(require_toolbox_session_current(*ctx));
  const std::int64_t now = now_ms(*ctx);
  if (std::ranges::find(kIntervals, args.interval_minutes) == std::end(kIntervals)) {
    co_return std::unexpected(cmd_error_invalid_argument("间隔仅支持 5/10/15/20/30/45/60/90 分钟"));
  }
  if (args.recurrence > 3) co_return std::unexpected(cmd_error_invalid_argument("循环设置取值非法（0-3）"));
  if (args.weekday_flags >= 128) co_return std::unexpected(cmd_error_invalid_argument("星期掩码非法（bit0-bit6）"));

  auto config_lock = co_await ctx->engine->timer_config_lock().lock();
  std::optional<ReminderDetails> details;
  if (const auto* preset = args.selected_reminder_ref ? std::get_if<PresetReminder>(&*args.selected_reminder_ref) : nullptr) {
    if (!is_reminder_preset(preset->name)) co_return std::unexpected(cmd_error_invalid_argument("未知的提醒预设"));
  } else if (const std::string* id = custom_id(args.selected_reminder_ref)) {
    details = SORVANE_CO_TRY(co_await read_custom_reminder_texts(*ctx, *id, token));
  }

  std::optional<ReminderTimerSettings> settings;
  if (!args.select_only) settings = ReminderTimerSettings{args.interval_minutes, args.recurrence, args.weekday_flags};
  auto applied = SORVANE_CO_TRY(ctx->engine->with_core([&](EngineCore& core) -> CmdResult<Applied> {
    if (!apply_reminder_config(core.reminders, args.selected_reminder_ref, std::move(details), settings)) {
      return std::unexpected(cmd_error_invalid_state());
    }
    return Applied{toolbox_timer_snapshot(core, now), snapshot_timer_config(core)};
  }));
  co_return co_await store_and_commit(app.get(), *ctx, std::move(applied));
}

}  // namespace sorvane::toolbox
