#include "feature/auth/sign_in.hpp"

#include <utility>

#include "app/session_payloads/session_payloads.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::auth {

boost::asio::awaitable<std::expected<SignedIn, AuthCmdError>> complete_sign_in(const AuthState& auth,
                                                                              const std::optional<v1::User>& user,
                                                                              std::string access_token,
                                                                              std::string refresh_token) {
  if (!has_token_pair(access_token, refresh_token)) co_return std::unexpected(invalid_response_error());
  auto view = signed_in_user(user, access_token);
  if (!view) co_return std::unexpected(std::move(view.error()));
  auto epoch = co_await token::commit_session_tokens(
      auth.tokens, token::TokenPair{std::move(access_token), std::move(refresh_token)});
  if (!epoch) co_return std::unexpected(token_error_into_auth_error(epoch.error()));
  co_return SignedIn{std::move(*view), *epoch};
}

void emit_logged_in(platform::Shell& app, const SignedIn& signed_in, std::string_view log_target) {
  const std::string payload =
      session::write_logged_in_payload(session::LoggedInPayload{signed_in.user.id, signed_in.auth_epoch});
  auto emitted = app.emit_text_all(session::kLoggedInEvent, payload);
  if (!emitted) SLOG_WARN(log_target, "emit auth:logged_in failed", {"e", emitted.error()});
}

}  // namespace sorvane::auth
