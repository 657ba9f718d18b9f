#include "feature/auth/registration.hpp"

#include <utility>

#include "feature/auth/service_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

boost::asio::awaitable<std::expected<RegisterReply, AuthCmdError>> auth_register(std::shared_ptr<AuthState> auth,
                                                                                AuthRegisterArgs args) {
  auto reply = co_await call<v1::AuthService::Register>(
      *auth, v1::RegisterRequest{std::move(args.email), std::move(args.password)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return RegisterReply{std::move(reply->user_id), reply->verification_required};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_verify_email(std::shared_ptr<AuthState> auth,
                                                                           VerifyArgs args) {
  auto reply = co_await call<v1::AuthService::VerifyEmail>(
      *auth, v1::VerifyEmailRequest{std::move(args.token), std::move(args.email), std::move(args.code)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return std::expected<void, AuthCmdError>{};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_resend_verification(std::shared_ptr<AuthState> auth,
                                                                                  ResendArgs args) {
  auto reply = co_await call<v1::AuthService::ResendVerification>(
      *auth, v1::ResendVerificationRequest{std::move(args.email)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth
