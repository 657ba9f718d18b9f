#include "app/startup/startup.hpp"

#include "app/session_payloads/session_payloads.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "lib/router/main_window.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::startup {
namespace {

using std::chrono::milliseconds;

std::string display(const FetchUserError& e) {
  if (const auto* t = std::get_if<token::TokenError>(&e.cause)) return t->display();
  return std::get<std::string>(e.cause);
}

bool is_unauthenticated(const std::expected<std::string, FetchUserError>& attempt) {
  if (attempt) return false;
  const auto* code = std::get_if<std::string>(&attempt.error().cause);
  return code != nullptr && *code == "unauthenticated";
}

// Makes the checked session the signed-in one and yields its auth epoch.
boost::asio::awaitable<std::expected<std::uint64_t, token::TokenError>> complete_sign_in(
    const std::shared_ptr<token::TokenSession>& tokens, std::uint64_t generation) {
  auto commit = co_await tokens->commit_lock().lock();
  if (tokens->generation() != generation) co_return std::unexpected(token::TokenError::session_changed());
  auto& hooks = *tokens->hooks();
  hooks.begin_session_transition();
  auto guard = co_await hooks.lock_assembly_guard();
  if (!tokens->peek_token_pair()) co_return std::unexpected(token::TokenError::no_session());
  auto write = hooks.begin_identity_write(hooks.begin_session_transition());
  if (!write) co_return std::unexpected(token::TokenError::lifecycle(write.error()));
  co_await hooks.finish_identity_change(write->auth_epoch, write->transition, true);
  co_return write->auth_epoch;
}

}  // namespace

Classified classify_auto_login_outcome(const std::expected<std::string, FetchUserError>& attempt) {
  if (attempt) return {Verdict::signed_in, *attempt};
  if (const auto* t = std::get_if<token::TokenError>(&attempt.error().cause)) {
    // Only a refresh that could not reach the service is worth another try.
    return {t->kind == token::TokenError::Kind::Transport ? Verdict::retry : Verdict::stop, {}};
  }
  return {std::get<std::string>(attempt.error().cause) == "unauthenticated" ? Verdict::stop : Verdict::retry, {}};
}

milliseconds Backoff::next(const std::function<std::uint64_t()>& draw) {
  const milliseconds quarter = current_ / 4;
  const milliseconds jitter{quarter.count() > 0 ? static_cast<std::int64_t>(draw() % quarter.count()) : 0};
  const milliseconds delay = std::min(current_ + jitter, kLargest + quarter);
  current_ = std::min(current_ * 2, kLargest);
  return delay;
}

boost::asio::awaitable<void> startup_auto_login(AutoLogin deps,
                                                std::optional<async::OneshotReceiver<std::monostate>> start_signal) {
  if (start_signal) {
    // The staged update's installation goes first; if it lets go without
    // firing, this start ends with it.
    if (!(co_await start_signal->receive())) co_return;
  }
  Backoff backoff;
  for (;;) {
    const std::uint64_t generation = deps.tokens->generation();
    auto attempt = co_await deps.fetch_current_user();
    if (is_unauthenticated(attempt)) {
      auto discarded = co_await token::discard_invalid_session(deps.tokens, generation, std::nullopt);
      if (!discarded) SLOG_WARN(kLogTarget, "启动 auto-login 无效 session 清理失败", {"error", discarded.error().display()});
    }
    Classified outcome = classify_auto_login_outcome(attempt);
    if (outcome.verdict == Verdict::retry) {
      const milliseconds delay = backoff.next(deps.random);
      SLOG_WARN(kLogTarget, "启动 auto-login 暂不可达（网络晚就绪？），退避后重试",
                {"d", logging::Debug{std::to_string(delay.count()) + "ms"}}, {"error", display(attempt.error())});
      co_await deps.clock->sleep(delay);
      continue;
    }
    if (outcome.verdict == Verdict::stop) {
      SLOG_DEBUG(kLogTarget, "启动期无有效 session / 已登出，停留登录页（不重试）");
      co_return;
    }
    SLOG_INFO(kLogTarget, "启动 auto-login：有效 session，已触发 post-login 装配");
    auto epoch = co_await complete_sign_in(deps.tokens, generation);
    if (!epoch) {
      SLOG_WARN(kLogTarget, "启动 auto-login lifecycle 收口失败", {"error", epoch.error().display()});
      co_return;
    }
    auto emitted = deps.app->emit_all(session::kLoggedInEvent,
                                      session::to_value(session::LoggedInPayload{outcome.user_id, *epoch}));
    if (!emitted) SLOG_WARN(kLogTarget, "启动 auto-login emit auth:logged_in 失败", {"e", emitted.error()});
    co_return;
  }
}

boost::asio::awaitable<void> run_logout_task(platform::Shell& app, std::uint64_t auth_epoch, bool forced,
                                             LogoutTeardownEvent teardown) {
  co_await teardown(app, auth_epoch);
  if (forced) router::show_main_window(app);
}

}  // namespace sorvane::startup
