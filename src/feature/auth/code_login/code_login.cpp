#include "feature/auth/code_login/code_login.hpp"

#include <utility>

#include "feature/auth/device_identity.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/sign_in.hpp"
#include "feature/auth/views.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {
namespace {

template <class M>
boost::asio::awaitable<std::expected<LoginCodeRequestResult, AuthCmdError>> request_code(
    const AuthState& auth, const typename M::Request& request) {
  auto reply = co_await call<M>(auth, request);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->accepted) co_return std::unexpected(invalid_response_error());
  co_return LoginCodeRequestResult{non_negative_seconds(reply->resend_after_seconds)};
}

// `make_request` builds the request around the device identity.
template <class M, class MakeRequest>
boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> sign_in_with_code(platform::Shell& app,
                                                                                      const AuthState& auth,
                                                                                      MakeRequest make_request) {
  auto device = co_await login_device_identity(auth);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto reply = co_await call<M>(auth, make_request(std::move(*device)));
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  auto signed_in = co_await complete_sign_in(auth, reply->user, std::move(reply->access_token),
                                             std::move(reply->refresh_token));
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  emit_logged_in(app, *signed_in, kCodeLoginLogTarget);
  co_return AuthLoginResult{std::move(signed_in->user)};
}

}  // namespace

boost::asio::awaitable<std::expected<LoginCodeRequestResult, AuthCmdError>> auth_request_email_login_code(
    std::shared_ptr<AuthState> auth, RequestEmailLoginCodeArgs args) {
  co_return co_await request_code<v1::AuthService::RequestEmailLoginCode>(
      *auth, v1::RequestEmailLoginCodeRequest{std::move(args.email)});
}

boost::asio::awaitable<std::expected<LoginCodeRequestResult, AuthCmdError>> auth_request_phone_login_code(
    std::shared_ptr<AuthState> auth, RequestPhoneLoginCodeArgs args) {
  co_return co_await request_code<v1::AuthService::RequestPhoneLoginCode>(
      *auth, v1::RequestPhoneLoginCodeRequest{std::move(args.phone)});
}

boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login_with_email_code(
    platform::Shell& app, std::shared_ptr<AuthState> auth, LoginWithEmailCodeArgs args) {
  co_return co_await sign_in_with_code<v1::AuthService::LoginWithEmailCode>(
      app, *auth, [&](v1::DeviceInfo device) {
        return v1::LoginWithEmailCodeRequest{std::move(args.email), std::move(args.code), std::move(device)};
      });
}

boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login_with_phone_code(
    platform::Shell& app, std::shared_ptr<AuthState> auth, LoginWithPhoneCodeArgs args) {
  co_return co_await sign_in_with_code<v1::AuthService::LoginWithPhoneCode>(
      app, *auth, [&](v1::DeviceInfo device) {
        return v1::LoginWithPhoneCodeRequest{std::move(args.phone), std::move(args.code), std::move(device)};
      });
}

}  // namespace sorvane::auth
