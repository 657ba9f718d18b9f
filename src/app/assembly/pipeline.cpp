#include "app/assembly/pipeline.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "app/assembly/day_seed.hpp"
#include "app/focus_pipeline/poll_config.hpp"
#include "app/supervise/supervisor.hpp"
#include "kernel/async/select.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/emit_failure/emit_failure.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kCoalesce = 400ms;

std::string display_payload(const DisplaySignal& s) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("session_id");
  w.string(s.session_id);
  w.key("revision");
  w.number(s.revision);
  w.key("expires_at_ms");
  w.number(s.expires_at_ms);
  w.end_object();
  return out;
}

std::string app_icon_payload(const std::string& bundle_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("bundle_ids");
  w.begin_array();
  w.string(bundle_id);
  w.end_array();
  w.end_object();
  return out;
}

constexpr std::string_view kProfileUpsert =
    "INSERT INTO app_local_profile (bundle_id, exe_path, display_name, icon_data_url, updated_at) VALUES (?1, ?2, ?3, "
    "?4, ?5) ON CONFLICT(bundle_id) DO UPDATE SET exe_path      = COALESCE(excluded.exe_path, "
    "app_local_profile.exe_path), display_name  = COALESCE(excluded.display_name, app_local_profile.display_name), "
    "icon_data_url = COALESCE(excluded.icon_data_url, app_local_profile.icon_data_url), updated_at    = "
    "excluded.updated_at";

asio::awaitable<db::Result<void>> upsert_app_local_profile(const db::Pool& pool, const std::string& bundle_id,
                                                           std::optional<std::string> exe_path,
                                                           std::optional<std::string> display_name,
                                                           const async::Clock& clock) {
  const std::string now = format_utc_millis(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.wall_now()));
  co_return co_await pool.run([&](db::Connection& c) -> db::Result<void> {
    SORVANE_TRY(c.exec(kProfileUpsert, bundle_id, exe_path, display_name, std::nullopt, now));
    return {};
  });
}

}  // namespace

asio::awaitable<void> run_display_signal_drain(platform::Shell& app, async::Receiver<DisplaySignal> signals,
                                               session::SessionCommitGate gate) {
  while (auto signal = co_await signals.receive()) {
    if (!gate.is_current()) co_return;
    const bool ran = gate.run_if_current([&] {
      auto emitted = app.emit_text_all("focus:display-signal", display_payload(*signal));
      if (!emitted) emit_failure::log_emit_failure("focus:display-signal", emitted.error());
    });
    if (!ran) co_return;
  }
}

asio::awaitable<void> run_screenshot_drain(async::Receiver<focus_pipeline::ScreenshotRequest> requests,
                                           focus_pipeline::GateContext context, session::SessionCommitGate gate,
                                           async::CancellationToken token, std::shared_ptr<async::Clock> clock) {
  std::optional<focus_pipeline::PendingScreenshot> pending;
  auto admit = [&](focus_pipeline::ScreenshotRequest request) {
    return supervise::run_unless_cancelled(token,
                                           focus_pipeline::handle_screenshot_request(std::move(request), pending, context));
  };
  auto capture = [&](focus_pipeline::PendingScreenshot p) {
    return supervise::run_unless_cancelled(
        token, focus_pipeline::run_screenshot_gate(std::move(p.bundle_id), p.captured_at, p.trigger_pid, context));
  };
  for (;;) {
    if (!gate.is_current()) break;
    if (!pending) {
      auto request = co_await requests.receive();
      if (!request) break;
      if (!co_await admit(std::move(*request))) break;
      continue;
    }
    const focus_pipeline::PendingScreenshot waiting = *pending;
    auto next = co_await async::select(requests.receive(), clock->sleep(kCoalesce));
    if (next.index() == 1) {
      if (!co_await capture(waiting)) break;
      pending.reset();
      continue;
    }
    auto& request = std::get<0>(next);
    if (!request) {
      if (gate.is_current()) (void)co_await capture(waiting);
      break;
    }
    if (!co_await admit(std::move(*request))) break;
  }
  SLOG_INFO(kLogTarget, "focus 截图 drain task 退出（mpsc 关闭）");
}

asio::awaitable<void> run_tick_drain(platform::Shell& app, async::Receiver<FocusTick> ticks,
                                     session::SessionCommitGate gate, std::shared_ptr<IconsPiece> icons,
                                     std::shared_ptr<AccountPreferencesCache> preferences, TickFanOut out) {
  std::unordered_set<std::string> sent;
  while (auto tick = co_await ticks.receive()) {
    if (!gate.is_current()) break;
    const bool ran = gate.run_if_current([&] {
      if (!icons->update_app_icon_registry(tick->bundle_id, tick->exe_path)) return;
      auto emitted = app.emit_text_all("app-icon:invalidated", app_icon_payload(tick->bundle_id));
      if (!emitted) SLOG_WARN(kLogTarget, "app icon invalidation event emit failed", {"e", emitted.error()});
    });
    if (!ran) break;
    std::optional<AppProfileUpdate> update;
    if (tick->exe_path && !tick->exe_path->empty() && !tick->bundle_id.empty()) {
      update = AppProfileUpdate{tick->bundle_id, *tick->exe_path};
    }
    if (!gate.is_current()) break;
    const bool whitelisted = co_await preferences->is_focus_app_whitelisted(tick->bundle_id);
    if (!gate.is_current()) break;
    FocusTickSignal signal{tick->bundle_id, tick->label, whitelisted, tick->flag != 0};
    if (!gate.is_current()) break;
    // Never waits for a consumer: a full or closed channel loses its copy.
    (void)out.friend_status.try_send(signal);
    (void)out.toolbox.try_send(signal);
    (void)out.room_focus.try_send(std::move(signal));
    if (update && !sent.contains(update->bundle_id)) {
      if (!gate.is_current()) break;
      std::string bundle = update->bundle_id;
      if (out.app_profiles.try_send(std::move(*update))) sent.insert(std::move(bundle));
    }
  }
  SLOG_INFO(kLogTarget, "focus focus:tick drain task 退出（mpsc 关闭）");
}

std::optional<std::string> app_display_name_from_exe(IconsPiece& icons, const std::string& exe_path) {
  for (int which : {0, 1}) {
    auto found = icons.read_exe_version_string(exe_path, which);
    if (found && !found->empty()) return found;
  }
  const std::size_t slash = exe_path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? exe_path : exe_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  if (name.empty()) return std::nullopt;
  return name;
}

asio::awaitable<void> run_app_profile_drain(async::Receiver<AppProfileUpdate> updates, db::Pool pool,
                                            std::shared_ptr<IconsPiece> icons, async::BlockingPool blocking,
                                            std::shared_ptr<async::Clock> clock) {
  constexpr std::string_view kTarget = focus_pipeline::kLogTarget;
  while (auto update = co_await updates.receive()) {
    if (update->bundle_id.empty() || update->exe_path.empty()) continue;
    if (auto done = co_await upsert_app_local_profile(pool, update->bundle_id, update->exe_path, std::nullopt, *clock);
        !done) {
      SLOG_WARN(kTarget, "upsert app_local_profile(exe_path) 失败", {"e", done.error().to_string()},
                {"bundle_id", update->bundle_id});
      continue;
    }
    auto stored = co_await pool.run([&](db::Connection& c) {
      return c.query_one<std::optional<std::string>>("SELECT display_name FROM app_local_profile WHERE bundle_id = ?1",
                                                     update->bundle_id);
    });
    if (!stored) {
      SLOG_WARN(kTarget, "读 app_local_profile.display_name 失败", {"e", stored.error().to_string()},
                {"bundle_id", update->bundle_id});
      continue;
    }
    // A stored name, the empty text included, is kept.
    if (*stored && **stored) continue;
    std::optional<std::string> derived;
    try {
      derived = co_await async::run_blocking(
          blocking, [icons, exe = update->exe_path] { return app_display_name_from_exe(*icons, exe); });
    } catch (const std::exception&) {
      derived.reset();
    }
    if (!derived) continue;
    if (auto done = co_await upsert_app_local_profile(pool, update->bundle_id, std::nullopt, derived, *clock); !done) {
      SLOG_WARN(kTarget, "upsert app_local_profile(display_name) 失败", {"e", done.error().to_string()},
                {"bundle_id", update->bundle_id});
    }
  }
  SLOG_INFO(kLogTarget, "focus app profile drain task 退出（mpsc 关闭）");
}

asio::awaitable<void> run_reward_drain(platform::Shell& app, async::Receiver<std::vector<RewardGrant>> grants,
                                       session::SessionCommitGate gate, std::string user_id) {
  while (auto batch = co_await grants.receive()) {
    if (!gate.is_current()) break;
    if (!run_emit(app, gate, reward_granted(user_id, *batch))) break;
  }
  SLOG_INFO(kLogTarget, "reward:granted drain task 退出（mpsc 关闭）");
}

}  // namespace sorvane::assembly
