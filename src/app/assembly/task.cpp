// The assembly task: attempts under the assembly guard, retries and the final
// report.

#include <array>
#include <chrono>
#include <utility>

#include "app/assembly/assembly.hpp"
#include "app/assembly/forms.hpp"
#include "app/assembly/pieces.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/supervise/supervisor.hpp"
#include "app/teardown/teardown.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/claims.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Outcome = std::expected<void, std::string>;

namespace {

constexpr std::array<std::chrono::seconds, 3> kRetryWaits{5s, 15s, 45s};

std::uint64_t current_epoch(platform::Shell& app) {
  auto registry = app.states().try_get<session::AuthSessionLeaseRegistry>();
  return registry ? registry->lifecycle().epoch() : 0;
}

Outcome stale() { return Outcome(std::unexpect, std::string(kStaleText)); }

// A failed or stale attempt's teardown keeps the account's keys: an offline
// retry or the restart after an update still finds them.
asio::awaitable<void> tear_down(platform::Shell& app, const AssemblyEnv& env, bool remove_keys) {
  co_await teardown::logout_teardown(app, teardown::TeardownEnv{env.clock, env.blocking},
                                     {.remove_data_keys = remove_keys});
}

// The installed lease of this epoch, while it is current.
bool installed_lease_current(platform::Shell& app, std::uint64_t epoch) {
  auto registry = app.states().try_get<session::AuthSessionLeaseRegistry>();
  if (!registry) return false;
  auto installed = registry->current_lease_gate();
  return installed && installed->gate.auth_epoch() == epoch && installed->gate.is_current();
}

asio::awaitable<void> emit_ready(platform::Shell& app, const session::LoggedInPayload& event, std::string_view name,
                                 std::string_view warning, const ids::Uuid& user) {
  if (current_epoch(app) != event.auth_epoch) co_return;
  auto emitted = app.emit_text_all(name, json::encode(ToolboxRuntimeReadyPayload{user.to_string()}));
  if (!emitted) SLOG_WARN(kTaskTarget, warning, {"e", emitted.error()});
}

}  // namespace

void LeaseCell::set(session::RuntimeLease lease) {
  std::lock_guard lock(mutex_);
  lease_ = std::move(lease);
}

std::optional<session::RuntimeLease> LeaseCell::get() const {
  std::lock_guard lock(mutex_);
  return lease_;
}

bool assembly_still_current(platform::Shell& app, const session::LoggedInPayload& event, const LeaseCell& cell) {
  auto first = [&] {
    if (auto lease = cell.get()) return lease->commit_gate.is_current();
    return current_epoch(app) == event.auth_epoch;
  };
  if (!first()) return false;
  auto auth = app.states().try_get<auth::AuthState>();
  if (!auth || !auth->tokens) return false;
  auto token = auth->tokens->current_access_token();
  if (!token || token::token_subject(*token) != std::optional(event.user_id)) return false;
  return first();
}

asio::awaitable<Outcome> run_assembly_attempt(platform::Shell& app, const session::LoggedInPayload& event,
                                              AssemblyEnv env) {
  auto guard = app.states().try_get<session::AssemblyGuard>();
  auto registry = app.states().try_get<session::AuthSessionLeaseRegistry>();
  if (!guard || !registry) co_return stale();
  auto held = co_await guard->lock();
  LeaseCell cell;
  if (!assembly_still_current(app, event, cell)) co_return stale();

  if (auto slot = app.states().try_get<FocusStateSlot>()) {
    if (auto assembled = co_await slot->get()) {
      const std::string found = assembled->user.to_string();
      if (found == event.user_id) {
        if (installed_lease_current(app, event.auth_epoch)) {
          SLOG_DEBUG(kTaskTarget, "post-login 已为同账号装配过（focus_slot Some），跳过");
          co_return Outcome();
        }
        // The same account's runtime of a session that is over: rebuilt.
        co_await tear_down(app, env, false);
      } else {
        SLOG_WARN(kTaskTarget, "focus_slot 残留其他账号会话（登入/登出事件乱序）→ 锁内先拆后装", {"stale", found},
                  {"incoming", event.user_id});
        co_await tear_down(app, env, true);
      }
    }
  }
  if (!assembly_still_current(app, event, cell)) {
    co_await tear_down(app, env, false);
    co_return stale();
  }

  auto lease = registry->publish_runtime_lease(app, event.auth_epoch, event.user_id);
  Outcome body = lease ? Outcome() : Outcome(std::unexpect, lease.error());
  if (lease) {
    cell.set(*lease);
    // The session's end is looked at first: a cancelled session never lets
    // the body take another step.
    auto ran = co_await supervise::run_unless_cancelled(lease->cancel, assemble_post_login(app, event, *lease, env));
    body = ran ? std::move(*ran) : stale();
  }
  const bool current = assembly_still_current(app, event, cell);
  if (body && current) co_return Outcome();
  Outcome result = !current || body || body.error() == kStaleText ? stale() : std::move(body);
  co_await tear_down(app, env, false);
  co_return result;
}

asio::awaitable<void> run_readiness_notices(platform::Shell& app, const session::LoggedInPayload& event) {
  if (current_epoch(app) != event.auth_epoch) co_return;
  auto user = ids::Uuid::parse(event.user_id);
  if (!user) co_return;
  if (auto slot = app.states().try_get<PixelartStateSlot>()) {
    auto context = co_await slot->get();
    if (context && context->user == *user) {
      co_await emit_ready(app, event, "pixelart:runtime-ready", "emit pixelart:runtime-ready failed", *user);
    }
  }
  if (current_epoch(app) != event.auth_epoch) co_return;
  if (co_await piece_of<ToolboxPiece>(app)->context_user() == std::optional(*user)) {
    co_await emit_ready(app, event, "toolbox:runtime-ready", "toolbox:runtime-ready emit 失败", *user);
  }
}

asio::awaitable<void> post_login_assembly(platform::Shell& app, session::LoggedInPayload event, AssemblyEnv env) {
  auto first = co_await run_assembly_attempt(app, event, env);
  if (first) {
    co_await run_readiness_notices(app, event);
    co_return;
  }
  if (first.error() == kStaleText) {
    SLOG_INFO(kTaskTarget, "陈旧登录事件停止装配", {"auth_epoch", event.auth_epoch});
    co_return;
  }
  SLOG_ERROR(kTaskTarget, "post-login 装配失败，进入退避重试（5s/15s/45s）", {"error", first.error()});
  const std::string first_failure = first.error();
  std::size_t retry = 0;
  async::Clock::Duration wait = kRetryWaits[0];
  sync::SyncBackoff backoff{15s, 300s, 15s};
  auto auth = app.states().try_get<auth::AuthState>();
  while (retry < kRetryWaits.size()) {
    co_await env.clock->sleep(wait);
    if (current_epoch(app) != event.auth_epoch) {
      SLOG_INFO(kTaskTarget, "装配重试：认证 epoch 已切换，停止", {"auth_epoch", event.auth_epoch});
      co_return;
    }
    auto token = auth ? co_await token::ensure_access_token(auth->tokens)
                      : std::expected<std::string, token::TokenError>(std::unexpect, token::TokenError::no_session());
    if (!token) {
      if (token.error().kind == token::TokenError::Kind::Transport) {
        // An outage costs no retry, however long it lasts.
        const auto delay = sync::next_backoff_delay(backoff, env.jitter);
        wait = delay;
        SLOG_INFO(kTaskTarget, "装配重试：网络暂不可用，稍后再试", {"delay", static_cast<std::uint64_t>(delay.count())});
        continue;
      }
      SLOG_INFO(kTaskTarget, "装配重试：session 已结束，停止");
      co_return;
    }
    const auto subject = token::token_subject(*token);
    if (!subject) {
      SLOG_WARN(kTaskTarget, "装配重试：access token 无法证明账号属主，按 fail-closed 停止");
      co_return;
    }
    if (*subject != event.user_id) {
      SLOG_INFO(kTaskTarget, "装配重试：会话已换账号，放弃陈旧重试");
      co_return;
    }
    backoff.current = backoff.base;
    ++retry;
    auto attempt = co_await run_assembly_attempt(app, event, env);
    if (attempt) {
      co_await run_readiness_notices(app, event);
      SLOG_INFO(kTaskTarget, "post-login 装配重试成功", {"attempt", retry});
      co_return;
    }
    SLOG_WARN(kTaskTarget, "post-login 装配重试失败", {"attempt", retry}, {"error", attempt.error()});
    if (retry < kRetryWaits.size()) wait = kRetryWaits[retry];
  }
  if (current_epoch(app) != event.auth_epoch) co_return;
  SLOG_ERROR(kTaskTarget, "post-login 装配重试全部失败（focus/user 不可用，需用户重新登录）");
  auto emitted = app.emit_text_all("assembly:failed", json::encode(AssemblyFailedPayload{first_failure}));
  if (!emitted) SLOG_WARN(kTaskTarget, "emit assembly:failed 失败", {"e", emitted.error()});
}

}  // namespace sorvane::assembly
