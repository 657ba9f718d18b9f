#include "feature/user/commands/session_steps.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "feature/auth/auth_state.hpp"
#include "feature/user/commands/context.hpp"
#include "feature/user/commands/register.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/preferences/loading.hpp"
#include "feature/user/preferences/mirror.hpp"
#include "feature/user/preferences/sync.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/result/try.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::user {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// The session's loops run as preference tasks of the lease.
constexpr std::uint8_t kPreferenceTaskKind = 32;
constexpr auto kTick = 30s;

void notify(const std::function<void()>& f) {
  if (f) f();
}

// Reconcile when due (at once, then 600 s after a success, 120 s after a
// failure), then one local-first sync; every tick.
awaitable<void> account_loop(platform::Shell& app, PreferencesSession s, session::RuntimeLease lease,
                             PreferenceStepsEnv env) {
  auto due = env.clock->now();
  for (;;) {
    auto token = co_await session::access_token_for_user(lease, env.ensure);
    if (token && env.clock->now() >= due) {
      auto reconciled = co_await reconcile_account_preferences(s, *token);
      due = env.clock->now() + (reconciled ? 600s : 120s);
      if (!reconciled) {
        SLOG_WARN(kAssemblyLogTarget, "account preferences refresh failed; cached values retained",
                  {"error", reconciled.error()});
      } else if (*reconciled) {
        result::discard(emit_prefs_changed(app, s.gate), "a refused gate means the session ended");
      }
    }
    if (token) {
      const auto limit = (co_await s.cache->cached_user_preferences()).focus_app_limit;
      auto synced = co_await sync_local_first_preferences(s, *token);
      if (synced) {
        s.gate.run_if_current([&] {
          result::discard(app.emit_all("prefs:changed", json::Value()), "logged by the shell");
          if (*synced) result::discard(app.emit_all("appsettings:changed", json::Value()), "logged by the shell");
        });
      } else {
        if ((co_await s.cache->cached_user_preferences()).focus_app_limit != limit) {
          result::discard(emit_prefs_changed(app, s.gate), "a refused gate means the session ended");
        }
        SLOG_WARN(kAssemblyLogTarget, "local-first app settings sync failed; dirty state retained",
                  {"error", synced.error()});
      }
    }
    notify(env.on_sync_round);
    if ((co_await async::select(env.clock->sleep(kTick), lease.cancel.cancelled())).index() == 1) co_return;
  }
}

// The two pulls, every tick after the first period.
awaitable<void> refresh_loop(platform::Shell& app, PreferencesSession s, session::RuntimeLease lease,
                             PreferenceStepsEnv env) {
  for (;;) {
    if ((co_await async::select(env.clock->sleep(kTick), lease.cancel.cancelled())).index() == 1) co_return;
    auto token = co_await session::access_token_for_user(lease, env.ensure);
    if (!token) co_return;
    if (co_await refresh_round(s, *token)) {
      s.gate.run_if_current(
          [&] { result::discard(app.emit_all("appsettings:changed", json::Value()), "logged by the shell"); });
    }
    notify(env.on_refresh_round);
  }
}

}  // namespace

session::EnsureAccessToken auth_state_token(platform::Shell& app) {
  auto auth = app.states().try_get<auth::AuthState>();
  return [tokens = auth ? auth->tokens : nullptr]() -> awaitable<std::expected<std::string, token::TokenError>> {
    if (!tokens) co_return std::unexpected(token::TokenError::no_session());
    co_return co_await token::ensure_access_token(tokens);
  };
}

awaitable<std::expected<void, std::string>> load_user_preferences(platform::Shell& app, session::RuntimeLease lease,
                                                                  db::Pool pool) {
  auto auth = app.states().try_get<auth::AuthState>();
  if (!auth) co_return std::unexpected("auth state missing");
  co_return co_await load_local_preferences_at_sign_in(
      PreferencesSession{std::move(pool), preferences_cache(app.states()), auth->transport, lease.commit_gate});
}

awaitable<std::expected<void, std::string>> refresh_user_preferences(platform::Shell& app, session::RuntimeLease lease,
                                                                     db::Pool pool, PreferenceStepsEnv env) {
  auto auth = app.states().try_get<auth::AuthState>();
  if (!auth) co_return std::unexpected("auth state missing");
  const PreferencesSession s{pool, preferences_cache(app.states()), auth->transport, lease.commit_gate};
  auto token = co_await session::access_token_for_user(lease, env.ensure);
  SORVANE_CO_TRY(co_await refresh_preferences_at_sign_in(s, token));

  TokenSource token_source = [lease, ensure = env.ensure]() -> awaitable<std::expected<std::optional<std::string>, std::string>> {
    auto t = co_await session::lease_access_token(lease, ensure);
    if (!t) co_return std::unexpected(std::move(t.error()));
    co_return std::optional<std::string>(std::move(*t));
  };
  co_await publish_user_context(app, {lease.user_id, auth->transport, token_source, s.cache, s.gate, pool});
  if (!app.states().try_get<FocusOwnerSlot>()) app.states().manage(FocusOwnerSlot{});
  co_await app.states().try_get<FocusOwnerSlot>()->owner.publish({lease.user_id, pool});
  co_return std::expected<void, std::string>{};
}

void start_user_preference_loops(platform::Shell& app, session::RuntimeLease lease, db::Pool pool,
                                 PreferenceStepsEnv env) {
  auto auth = app.states().try_get<auth::AuthState>();
  if (!auth) return;
  const PreferencesSession s{std::move(pool), preferences_cache(app.states()), auth->transport, lease.commit_gate};
  for (auto loop : {&account_loop, &refresh_loop}) {
    auto task = async::spawn(app.executor(), "user.preferences",
                             [loop, &app, s, lease, env] { return loop(app, s, lease, env); });
    session::register_session_task(*lease.tasks, task, kPreferenceTaskKind, false);
  }
}

}  // namespace sorvane::user
