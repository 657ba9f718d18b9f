#include "feature/auth/login.hpp"

#include <utility>

#include "feature/auth/device_identity.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/sign_in.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login(platform::Shell& app,
                                                                               std::shared_ptr<AuthState> auth,
                                                                               LoginArgs args) {
  auto device = co_await login_device_identity(*auth);
  if (!device) co_return std::unexpected(std::move(device.error()));

  v1::LoginRequest request;
  request.password = std::move(args.password);
  request.device = std::move(*device);
  request.identifier = std::move(args.identifier);
  auto reply = co_await call<v1::AuthService::Login>(*auth, request);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));

  auto signed_in = co_await complete_sign_in(*auth, reply->user, std::move(reply->access_token),
                                             std::move(reply->refresh_token));
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  emit_logged_in(app, *signed_in);
  co_return AuthLoginResult{std::move(signed_in->user)};
}

}  // namespace sorvane::auth
