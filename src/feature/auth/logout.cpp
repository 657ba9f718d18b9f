#include "feature/auth/logout.hpp"

#include <optional>
#include <string>

#include "app/session_payloads/session_payloads.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/sign_in.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

boost::asio::awaitable<std::expected<token::EndedSession, token::TokenError>> logout_session(const AuthState& auth) {
  token::RefreshTokenWithGeneration held = auth.tokens->refresh_token_with_generation();
  if (held.refresh) {
    auto reply = co_await call<v1::AuthService::Logout>(auth, v1::LogoutRequest{std::move(*held.refresh)});
    // The display text names the failure, never the token.
    if (!reply) SLOG_DEBUG(kLogTarget, "logout rpc best-effort failed", {"e", reply.error().text()});
  }
  co_return co_await token::end_session(auth.tokens, held.generation);
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_logout(platform::Shell& app,
                                                                     std::shared_ptr<AuthState> auth) {
  auto ended = co_await logout_session(*auth);
  if (!ended) co_return std::unexpected(token_error_into_auth_error(ended.error()));

  const std::string payload = session::write_auth_logged_out(
      session::AuthLoggedOut{std::string(session::kExplicitReason), ended->auth_epoch, std::nullopt});
  auto emitted = app.emit_text_all(session::kLoggedOutEvent, payload);
  if (!emitted) SLOG_WARN(kLogTarget, "emit auth:logged_out failed", {"e", emitted.error()});

  if (ended->vault_failure) co_return std::unexpected(auth_error("unknown", ended->vault_failure->display()));
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth
