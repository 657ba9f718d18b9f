#include "feature/auth/login_options/login_options.hpp"

#include "feature/auth/service_call.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

boost::asio::awaitable<LoginOptionsDto> auth_get_login_options(std::shared_ptr<AuthState> auth) {
  auto reply = co_await call<v1::AuthService::GetLoginOptions>(*auth, v1::GetLoginOptionsRequest{});
  // The transport has recorded the failure; the page only learns that
  // nothing is offered.
  if (!reply) co_return LoginOptionsDto{};
  co_return LoginOptionsDto{reply->wechat_qr_login_enabled, reply->phone_code_login_enabled,
                            reply->email_code_login_enabled, reply->phone_code_login_international};
}

}  // namespace sorvane::auth
