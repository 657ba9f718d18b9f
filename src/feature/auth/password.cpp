#include "feature/auth/password.hpp"

#include <algorithm>
#include <utility>

#include "feature/auth/service_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

bool is_reset_token(std::string_view token) {
  return token.size() == 43 && std::ranges::all_of(token, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_change_password(std::shared_ptr<AuthState> auth,
                                                                              ChangePasswordArgs args) {
  auto token = co_await guarded_access_token(*auth, kPasswordChangeSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::ChangePassword>(
      *auth, v1::ChangePasswordRequest{std::move(args.current_password), std::move(args.new_password)}, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->ok) co_return std::unexpected(invalid_response_error());
  co_return std::expected<void, AuthCmdError>{};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_request_password_reset(
    std::shared_ptr<AuthState> auth, ResendArgs args) {
  auto reply = co_await call<v1::AuthService::RequestPasswordReset>(
      *auth, v1::RequestPasswordResetRequest{std::move(args.email)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->accepted) co_return std::unexpected(invalid_response_error());
  co_return std::expected<void, AuthCmdError>{};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_reset_password(std::shared_ptr<AuthState> auth,
                                                                             ResetPasswordArgs args) {
  if (!is_reset_token(args.token)) {
    co_return std::unexpected(
        auth_error_with_reason("invalid_argument", "password_reset_token_invalid", kResetTokenInvalidText));
  }
  auto reply = co_await call<v1::AuthService::ResetPassword>(
      *auth, v1::ResetPasswordRequest{std::move(args.token), std::move(args.new_password)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->ok) co_return std::unexpected(invalid_response_error());
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth
