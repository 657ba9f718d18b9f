#include "feature/toolbox/engine/mod.hpp"

#include <chrono>

#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "feature/toolbox/engine/alerts.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/engine/reminder_group.hpp"
#include "feature/toolbox/engine/snapshot.hpp"
#include "feature/toolbox/payload.hpp"
#include "feature/toolbox/session.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr async::Clock::Duration kTickPeriod = 1s;

std::int64_t wall_ms(const async::Clock& clock) {
  return std::chrono::floor<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

// The wait of one pass: whatever of the four arms became ready, kept until
// the pass serves it, so nothing that arrived is lost.
struct Ready {
  bool change = false;
  std::optional<FocusTick> tick;
  bool ticks_closed = false;
};

// Ends when the first of the two ends (the other is cancelled and awaited).
asio::awaitable<void> either(asio::awaitable<void> a, asio::awaitable<void> b) {
  co_await async::detail::race(std::move(a), std::move(b));
}

asio::awaitable<void> wait_any(EngineLoop& loop, Ready& ready, async::Clock::Instant next_tick) {
  auto cancelled = [&]() -> asio::awaitable<void> { co_await loop.token.cancelled(); };
  auto changed = [&]() -> asio::awaitable<void> {
    co_await loop.engine->change_signal().notified();
    ready.change = true;
  };
  auto ticked = [&]() -> asio::awaitable<void> { co_await loop.clock->sleep_until(next_tick); };
  if (loop.focus_ticks == nullptr) {
    co_await either(cancelled(), either(changed(), ticked()));
    co_return;
  }
  auto focus = [&]() -> asio::awaitable<void> {
    std::optional<FocusTick> got = co_await loop.focus_ticks->receive();
    if (got) {
      ready.tick = std::move(got);
    } else {
      ready.ticks_closed = true;
    }
  };
  co_await either(cancelled(), either(changed(), either(focus(), ticked())));
}

void emit_snapshot(EngineLoop& loop, const ToolboxTimerSnapshot& snapshot) {
  if (loop.token.is_cancelled()) return;
  const std::string payload = serialize_toolbox_timer_snapshot(snapshot);
  loop.gate.run_if_current([&] {
    auto emitted = loop.app->emit_text_all("toolbox:timer", payload);
    if (!emitted) SLOG_WARN(kEngineLogTarget, "toolbox:timer emit 失败", {"e", emitted.error()});
  });
}

void raise(EngineLoop& loop, AlertKind kind, std::string body) {
  const auto language = static_cast<std::uint8_t>(ui_language::resolve_ui_language());
  raise_toolbox_alert(ToolboxAlert{loop.app, loop.ports.alerts, kind, std::string(alert_title(kind, language)),
                                   std::move(body), loop.token.child(), loop.gate});
}

std::uint8_t language() { return static_cast<std::uint8_t>(ui_language::resolve_ui_language()); }

bool same_pool(const db::Pool& a, const db::Pool& b) { return &a.options() == &b.options(); }

// A new focus link: the calendar hears of it through its own runtime.
asio::awaitable<void> announce_focus_link(EngineLoop& loop) {
  std::optional<CalendarRuntimeView> calendar = co_await loop.ports.calendar->runtime();
  if (!calendar || !calendar->gate.is_current() || !same_pool(calendar->pool, loop.pool)) co_return;
  if (calendar->raise_change) calendar->raise_change();
  const std::string payload = R"({"user_id":)" + json::to_text(json::Value(calendar->user_id)) + "}";
  calendar->gate.run_if_current([&] {
    auto emitted = loop.app->emit_text_all("calendar:changed", payload);
    if (!emitted) SLOG_WARN(kEngineLogTarget, "calendar focus completion event emit failed", {"e", emitted.error()});
  });
}

SessionRecording recording_of(const EngineLoop& loop, const PendingSession& p) {
  SessionRecording r{.pool = loop.pool, .cipher = loop.cipher, .sync = loop.sync};
  r.input = p.input;
  r.focused_seconds = p.focused_seconds;
  r.edited_at_ms = p.edited_at_ms;
  r.origin = p.origin;
  if (p.origin) {
    r.session_id = p.session_id;
  } else {
    r.new_id = p.session_id;
  }
  return r;
}

// Records one finished focus; a failure keeps it for later ticks. Whether it
// is stored now.
asio::awaitable<bool> record(EngineLoop& loop, PendingSession session, bool first_attempt) {
  if (!first_attempt) {
    // A row with that id means an earlier attempt did land.
    auto existing = co_await get_toolbox_row(loop.pool, ToolboxKind::sessions, session.session_id);
    if (existing && *existing) co_return true;
  }
  auto recorded = co_await record_pomodoro_session(recording_of(loop, session));
  if (!recorded) {
    if (first_attempt) {
      SLOG_WARN(kEngineLogTarget, "番茄会话落库失败（转移照常，本条丢失）", {"error", recorded.error()},
                {"will_retry", true});
    }
    loop.engine->with_core([&](EngineCore& core) { core.pending_sessions.push_back(std::move(session)); });
    co_return false;
  }
  if (recorded->linked) co_await announce_focus_link(loop);
  co_return true;
}

asio::awaitable<void> retry_pending_sessions(EngineLoop& loop) {
  auto pending = loop.engine->with_core([](EngineCore& core) { return std::exchange(core.pending_sessions, {}); });
  for (PendingSession& p : pending) co_await record(loop, std::move(p), false);
}

// The configuration a setter could not store is stored here, under the
// configuration lock, until it is.
asio::awaitable<void> retry_config_save(EngineLoop& loop) {
  if (!loop.engine->with_core([](EngineCore& core) { return core.config_unsaved; })) co_return;
  auto held = co_await loop.engine->timer_config_lock().lock();
  auto config = loop.engine->with_core([](EngineCore& core) -> std::optional<TimerConfig> {
    if (!core.config_unsaved) return std::nullopt;
    return snapshot_timer_config(core);
  });
  if (!config) co_return;
  if (co_await save_timer_config(loop.pool, *config)) {
    loop.engine->with_core([](EngineCore& core) { core.config_unsaved = false; });
  }
}

struct TickOutcome {
  std::optional<ToolboxTimerSnapshot> snapshot;
  std::optional<PomodoroEvent> event;
  std::vector<FiredReminder> fired;
  std::optional<TimerRuntime> record;
  std::optional<PendingSession> finished;
};

asio::awaitable<void> tick(EngineLoop& loop) {
  const std::int64_t now = wall_ms(*loop.clock);
  const std::uint8_t weekday = weekday_utc8(now);
  TickOutcome out = loop.engine->with_core([&](EngineCore& core) {
    TickOutcome o;
    const bool restored = apply_restored_runtime(core, now);
    o.event = advance_pomodoro(core, now);
    o.fired = tick_reminder_timers(core.reminders, now, weekday);
    if (any_timer_running(core) || restored || o.event || !o.fired.empty()) o.snapshot = toolbox_timer_snapshot(core, now);
    const std::int64_t focused_seconds = core.focused_ms / 1000;
    if (o.event) {
      if (auto* focus = std::get_if<FocusCompleted>(&*o.event)) {
        core.session_stamp_ms = std::max(sat_add(core.session_stamp_ms, 1), now);
        PendingSession s;
        s.input = focus->session;
        s.focused_seconds = focused_seconds;
        s.edited_at_ms = core.session_stamp_ms;
        s.origin = std::exchange(core.origin, std::nullopt);
        s.session_id = s.origin ? s.origin->focus_session_id : ids::new_uuid_v7(loop.clock->wall_now()).to_string();
        o.finished = std::move(s);
      }
    }
    o.record = persisted_runtime_if_changed(core);
    return o;
  });

  if (out.snapshot) emit_snapshot(loop, *out.snapshot);

  if (out.record) {
    auto written = co_await set_meta_value(loop.pool, kTimerRuntimeKey, serialize_persisted_runtime(*out.record));
    if (written) {
      loop.engine->with_core([&](EngineCore& core) { core.persisted_runtime = std::move(out.record); });
    } else {
      SLOG_WARN(kEngineLogTarget, "toolbox_timer_runtime 写入失败（下一秒重试）", {"error", written.error().to_string()});
    }
  }
  co_await retry_config_save(loop);
  co_await retry_pending_sessions(loop);

  if (out.event) {
    if (const auto* ended = std::get_if<BreakEnded>(&*out.event)) {
      raise(loop, AlertKind::pomodoro_break, std::string(pomodoro_break_body(language(), ended->long_break)));
    } else if (out.finished) {
      const FocusCompleted& focus = std::get<FocusCompleted>(*out.event);
      co_await record(loop, std::move(*out.finished), true);
      if (co_await loop.ports.preferences->notify_pomodoro_complete()) {
        raise(loop, AlertKind::pomodoro_focus,
              pomodoro_focus_body(language(), focus.session.preset_name, focus.session.label, focus.duration_minutes));
      }
    }
  }
  for (const FiredReminder& fired : out.fired) {
    raise(loop, AlertKind::reminder, reminder_alert_body(fired, language()));
  }
}

}  // namespace

void account_focus_step(EngineLoop& loop, bool whitelisted) {
  const std::int64_t now = wall_ms(*loop.clock);
  loop.engine->with_core([&](EngineCore& core) {
    const PomodoroRuntime& p = core.pomodoro;
    if (p.is_running && !p.is_paused && p.phase == Phase::focus && whitelisted) {
      if (core.last_tick_at_ms) {
        core.focused_ms = sat_add(core.focused_ms, std::clamp<std::int64_t>(sat_sub(now, *core.last_tick_at_ms), 0, 2000));
      }
      core.last_tick_at_ms = now;
    } else {
      core.last_tick_at_ms.reset();
    }
  });
}

asio::awaitable<db::Result<bool>> revalidate_custom_references(ToolboxEngine& engine, const db::Pool& pool,
                                                               focus::EncryptionAdapter& cipher) {
  const std::vector<std::string> ids = engine.with_core([](EngineCore& core) {
    std::vector<std::string> out;
    if (const std::string* id = custom_id(core.reminders.selected.ref)) out.push_back(*id);
    for (const ReminderSlot& slot : core.reminders.others) {
      if (const std::string* id = custom_id(slot.ref)) out.push_back(*id);
    }
    return out;
  });
  bool changed = false;
  for (const std::string& id : ids) {
    auto row = co_await get_toolbox_row(pool, ToolboxKind::reminders, id);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row || (*row)->deleted) {
      auto held = co_await engine.timer_config_lock().lock();
      auto config = engine.with_core([&](EngineCore& core) -> std::optional<TimerConfig> {
        if (!remove_custom_reminder(core.reminders, id)) return std::nullopt;
        return snapshot_timer_config(core);
      });
      if (!config) continue;
      auto saved = co_await save_timer_config(pool, *config);
      if (!saved) co_return std::unexpected(std::move(saved.error()));
      SLOG_INFO(kEngineLogTarget, "自定义提醒已删除 → 取消对应计时器并清理引用", {"reminder_id", id});
      changed = true;
      continue;
    }
    const SyncRow& r = **row;
    if (!r.payload_ciphertext || !r.payload_nonce || !r.dek_version) continue;
    auto plain = co_await cipher.decrypt_field(*r.payload_ciphertext, *r.payload_nonce,
                                               encryption::kToolboxReminderPayloadLabel, std::nullopt, *r.dek_version);
    if (!plain) {
      SLOG_DEBUG(kEngineLogTarget, "选中自定义提醒解密失败（保留现有展示缓存，触发时走兜底文案）",
                 {"e", plain.error().display()}, {"reminder_id", id});
      continue;
    }
    auto payload = read_payload<ReminderPayload>(*plain);
    if (!payload) continue;
    if (payload->id && *payload->id != id) {
      SLOG_DEBUG(kEngineLogTarget, "自定义提醒行绑定不符（密文换行？）→ 保留现有展示缓存", {"reminder_id", id});
      continue;
    }
    engine.with_core([&](EngineCore& core) {
      set_custom_reminder_details(core.reminders, id, ReminderDetails{payload->name, payload->message});
    });
  }
  co_return changed;
}

asio::awaitable<db::Result<void>> seed_toolbox_engine(const db::Pool& pool, focus::EncryptionAdapter& cipher,
                                                      ToolboxEngine& engine, std::uint8_t ui_language) {
  auto config = co_await load_timer_config(pool, ui_language);
  if (!config) co_return std::unexpected(std::move(config.error()));
  engine.with_core([&](EngineCore& core) { core = engine_core_from_config(*config); });

  auto stored = co_await get_meta_value(pool, kTimerRuntimeKey);
  if (!stored) {
    SLOG_WARN(kEngineLogTarget, "toolbox_timer_runtime 读取失败，计时器从头开始", {"e", stored.error().to_string()});
  } else if (*stored) {
    auto runtime = json::decode<TimerRuntime>(**stored);
    if (!runtime) {
      SLOG_WARN(kEngineLogTarget, "toolbox_timer_runtime JSON 损坏，计时器从头开始", {"e", runtime.error().text()});
    } else {
      engine.with_core([&](EngineCore& core) {
        core.restored_runtime = *runtime;
        core.persisted_runtime = std::move(*runtime);
      });
    }
  }
  auto revalidated = co_await revalidate_custom_references(engine, pool, cipher);
  if (!revalidated) {
    SLOG_WARN(kEngineLogTarget, "revalidate_selected_ref 失败（下次变更再试）", {"error", revalidated.error().to_string()});
  }
  co_return db::Result<void>{};
}

asio::awaitable<void> run_engine_loop(EngineLoop loop) {
  const async::Clock::Instant start = loop.clock->now();
  async::Clock::Instant next_tick = start;  // the first tick comes at once
  Ready ready;
  bool ticks_open = loop.focus_ticks != nullptr;
  for (;;) {
    // The arms, always in this order.
    if (loop.token.is_cancelled()) {
      const std::size_t lost = loop.engine->with_core([](EngineCore& core) { return core.pending_sessions.size(); });
      if (lost > 0) SLOG_ERROR(kEngineLogTarget, "番茄会话未能落库，随登出丢弃", {"sessions", lost});
      SLOG_INFO(kEngineLogTarget, "toolbox EngineLoop 退出（cancel）");
      co_return;
    }
    if (std::exchange(ready.change, false) || loop.engine->change_signal().take_permit()) {
      auto revalidated = co_await revalidate_custom_references(*loop.engine, loop.pool, *loop.cipher);
      if (!revalidated) {
        SLOG_WARN(kEngineLogTarget, "revalidate_selected_ref 失败（下次变更再试）",
                  {"error", revalidated.error().to_string()});
      } else if (*revalidated) {
        const std::int64_t now = wall_ms(*loop.clock);
        emit_snapshot(loop, loop.engine->with_core([&](EngineCore& core) { return toolbox_timer_snapshot(core, now); }));
      }
      continue;
    }
    if (ticks_open) {
      if (ready.ticks_closed) {
        ticks_open = false;
        loop.focus_ticks = nullptr;
        continue;
      }
      std::optional<FocusTick> got = std::exchange(ready.tick, std::nullopt);
      if (!got) got = loop.focus_ticks->try_receive();
      if (got) {
        account_focus_step(loop, got->whitelisted);
        continue;
      }
    }
    if (loop.clock->now() >= next_tick) {
      co_await tick(loop);
      // Missed ticks are skipped: the next whole period of the schedule.
      const auto behind = loop.clock->now() - start;
      next_tick = start + (behind / kTickPeriod + 1) * kTickPeriod;
      continue;
    }
    if (loop.on_wait) loop.on_wait();
    co_await wait_any(loop, ready, next_tick);
  }
}

}  // namespace sorvane::toolbox
