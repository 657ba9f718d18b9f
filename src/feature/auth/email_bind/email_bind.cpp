#include "feature/auth/email_bind/email_bind.hpp"

#include <utility>

#include "feature/auth/service_call.hpp"
#include "feature/auth/views.hpp"
#include "kernel/text/trim.hpp"
#include "kernel/token/claims.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

std::expected<AuthUserDto, AuthCmdError> validate_email_bind_user(const std::optional<v1::User>& user,
                                                                  const std::optional<std::string>& expected_id) {
  if (!user || text::trim_unicode(user->email).empty() || !user->email_verified ||
      (expected_id && *expected_id != user->id)) {
    return std::unexpected(invalid_response_error(kEmailBindUnconfirmedText));
  }
  return AuthUserDto{user->id, user->email, user->display_name, true, user->avatar_version};
}

boost::asio::awaitable<std::expected<StartEmailBindDto, AuthCmdError>> auth_start_email_bind(
    std::shared_ptr<AuthState> auth, StartEmailBindArgs args) {
  auto token = co_await guarded_access_token(*auth, kEmailBindSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::StartEmailBind>(
      *auth, v1::StartEmailBindRequest{std::move(args.email), std::move(args.password), args.current_password},
      *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return StartEmailBindDto{timestamp_text(reply->expires_at), non_negative_seconds(reply->resend_after_seconds)};
}

boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> auth_confirm_email_bind(
    std::shared_ptr<AuthState> auth, ConfirmEmailBindArgs args) {
  auto token = co_await guarded_access_token(*auth, kEmailBindSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::ConfirmEmailBind>(
      *auth,
      v1::ConfirmEmailBindRequest{std::move(args.email), std::move(args.code), std::move(args.current_email_code)},
      *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return validate_email_bind_user(reply->user, token::token_subject(*token));
}

}  // namespace sorvane::auth
