#include "app/assembly/preferences_step.hpp"

#include <chrono>
#include <utility>

#include "app/assembly/local_user_store.hpp"
#include "app/mod/session_tokens.hpp"
#include "app/supervise/supervisor.hpp"
#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kTick = 30s;

std::string quoted_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// A 30 s interval whose missed ticks are skipped.
class Ticker {
 public:
  explicit Ticker(async::Clock& clock) : clock_(clock), next_(clock.deadline_after(kTick)) {}
  // False when the token is cancelled first.
  asio::awaitable<bool> wait(const async::CancellationToken& token) {
    const auto now = clock_.now();
    const auto wait = next_ > now ? next_ - now : async::Clock::Duration(0);
    const bool elapsed = co_await supervise::sleep_unless_cancelled(clock_, token, wait) == supervise::WaitEnd::Elapsed;
    const auto after = clock_.now();
    do next_ += kTick;
    while (next_ <= after);
    co_return elapsed;
  }

 private:
  async::Clock& clock_;
  async::Clock::Instant next_;
};

struct SettingsUnit {
  AppSettingsRefresh refresh;
  bool rewritten = false;
};

// Under the hidden-interval writer lock: the refresh, then the settings and
// the mirror written.
asio::awaitable<std::expected<SettingsUnit, std::string>> settings_unit(const PeriodicInputs& in, std::string token) {
  auto writer = co_await in.cache->lock_hidden_intervals_writer();
  auto refreshed = co_await in.cache->refresh_app_settings(in.transport, std::move(token), in.session->gate());
  if (!refreshed) co_return std::unexpected(refreshed.error().display);
  SettingsUnit unit{*refreshed, false};
  if (!refreshed->committed) {
    unit.refresh.changed = false;
    co_return unit;
  }
  if (auto stored = co_await store_server_app_settings(in.pool, co_await in.cache->cached_app_settings_map()); !stored) {
    co_return std::unexpected(stored.error().to_string());
  }
  auto rewritten = co_await focus::db::replace_hidden_intervals(in.pool, co_await in.cache->cached_hidden_intervals());
  if (!rewritten) co_return std::unexpected(rewritten.error().to_string());
  unit.rewritten = *rewritten;
  co_return unit;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> refresh_preferences_at_sign_in(
    const db::Pool& pool, AccountPreferencesCache& cache, AccountPreferencesCache::Transport transport,
    const std::optional<std::string>& access_token, const session::SessionCommitGate& gate) {
  using Out = std::expected<void, std::string>;
  auto fail = [](std::string_view prefix, const std::string& text) { return Out(std::unexpect, std::string(prefix) + text); };

  auto mirror = co_await focus::db::load_hidden_interval_mirror(pool);
  if (!mirror) co_return fail("读取本地隐藏区间镜像失败: ", mirror.error().to_string());
  if (*mirror && !co_await cache.publish_hidden_intervals(**mirror, gate)) {
    co_return fail("认证 session 已切换，隐藏区间镜像未装配", "");
  }

  if (access_token) {
    auto refreshed = co_await cache.refresh_from_server(*access_token, transport, gate);
    if (!refreshed) {
      SLOG_WARN(kLogTarget, "prefs_cache.refresh_from_server 失败，使用默认偏好", {"e", logging::Debug{refreshed.error().debug}});
    } else if (*refreshed) {
      if (auto stored = co_await store_server_user_preferences(pool, co_await cache.cached_user_preferences()); !stored) {
        co_return fail("v1 偏好本地镜像失败: ", stored.error().to_string());
      }
    }
  }

  auto writer = co_await cache.lock_hidden_intervals_writer();
  if (!access_token) {
    if (!*mirror) co_return fail("offline visibility metadata unavailable", "");
    co_return Out();
  }
  auto settings = co_await cache.refresh_app_settings(transport, *access_token, gate);
  if (!settings) {
    if (!*mirror) co_return fail("首次加载隐藏区间失败，已阻止历史视图 fail-open: ", settings.error().display);
    SLOG_WARN(kLogTarget, "app settings 刷新失败，沿用本地隐藏区间镜像", {"error", logging::Debug{settings.error().debug}});
    co_return Out();
  }
  if (!settings->committed) co_return fail("认证 session 已切换，隐藏区间响应已丢弃", "");
  if (auto stored = co_await store_server_app_settings(pool, co_await cache.cached_app_settings_map()); !stored) {
    co_return fail("v1 应用设置本地镜像失败: ", stored.error().to_string());
  }
  if (auto rewritten = co_await focus::db::replace_hidden_intervals(pool, co_await cache.cached_hidden_intervals());
      !rewritten) {
    co_return fail("持久化隐藏区间镜像失败: ", rewritten.error().to_string());
  }
  co_return Out();
}

asio::awaitable<void> run_periodic_app_settings_refresh(PeriodicInputs in) {
  const SessionContext& session = *in.session;
  Ticker ticker(*session.clock);
  for (;;) {
    if (!co_await ticker.wait(in.token)) break;
    auto token = co_await session::checked_lease_access_token(session.lease, ensure_access(session.auth));
    if (!token) {
      // A network that is down for now costs this tick only.
      if (token.error().kind == token::TokenError::Kind::Transport) continue;
      break;
    }
    auto refreshed = co_await supervise::run_unless_cancelled(
        in.token, in.cache->refresh_from_server(*token, in.transport, session.gate()));
    if (!refreshed) break;
    if (!*refreshed) {
      SLOG_WARN(kLogTarget, "周期 refresh_from_server 失败（保留旧白名单）", {"e", logging::Debug{refreshed->error().debug}});
    } else if (**refreshed) {
      if (auto stored = co_await store_server_user_preferences(in.pool, co_await in.cache->cached_user_preferences());
          !stored) {
        SLOG_WARN(kLogTarget, "v1 周期偏好本地镜像失败", {"e", stored.error().to_string()});
      }
    }
    auto unit = co_await supervise::run_unless_cancelled(in.token, settings_unit(in, *token));
    if (!unit) break;
    if (!*unit) {
      SLOG_WARN(kLogTarget, "周期 refresh_app_settings/隐藏区间落盘失败（保留旧镜像）",
                {"e", logging::Debug{quoted_text(unit->error())}});
    } else if ((*unit)->refresh.changed || (*unit)->rewritten) {
      run_emit(session.app(), session.gate(), appsettings_changed());
    }
    if (!session.gate().is_current()) break;
  }
  SLOG_INFO(kLogTarget, "per-app-settings 周期 refresh task 退出（cancel）");
}

asio::awaitable<void> run_periodic_account_preferences_refresh(PeriodicInputs in) {
  const SessionContext& session = *in.session;
  async::Clock& clock = *session.clock;
  Ticker ticker(clock);
  auto due = clock.now();
  for (;;) {
    if (clock.now() >= due) {
      if (auto token = co_await session::lease_access_token(session.lease, ensure_access(session.auth))) {
        auto reconciled = co_await supervise::run_unless_cancelled(
            in.token, in.cache->refresh_account_preferences(in.transport, in.pool, session.gate(), *token));
        if (!reconciled) co_return;
        due = clock.now() + (*reconciled ? std::chrono::seconds(600) : std::chrono::seconds(120));
        if (!*reconciled) {
          SLOG_WARN(kLogTarget, "account preferences refresh failed; cached values retained",
                    {"error", reconciled->error()});
        } else if (**reconciled) {
          session.gate().run_if_current([&] { (void)session.app().emit_text_all("prefs:changed", "null"); });
        }
      }
    }
    if (auto token = co_await session::lease_access_token(session.lease, ensure_access(session.auth))) {
      const std::int32_t limit = (co_await in.cache->cached_user_preferences()).focus_app_limit;
      auto synced = co_await supervise::run_unless_cancelled(
          in.token, in.cache->sync_local_first_settings(in.transport, in.pool, session.gate(), *token));
      if (!synced) co_return;
      if (*synced) {
        const bool apps = **synced;
        session.gate().run_if_current([&] {
          (void)session.app().emit_text_all("prefs:changed", "null");
          if (apps) (void)session.app().emit_text_all("appsettings:changed", "null");
        });
      } else {
        if ((co_await in.cache->cached_user_preferences()).focus_app_limit != limit) {
          session.gate().run_if_current([&] { (void)session.app().emit_text_all("prefs:changed", "null"); });
        }
        SLOG_WARN(kLogTarget, "local-first app settings sync failed; dirty state retained", {"error", synced->error()});
      }
    }
    if (!co_await ticker.wait(in.token)) co_return;
  }
}

}  // namespace sorvane::assembly
