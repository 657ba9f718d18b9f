#pragma once
// "auth_get_login_options": which sign-in methods the service offers now.
// Never fails: when the service cannot be asked, every method is off.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "feature/auth/auth_state.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::auth {

struct LoginOptionsDto {
  bool wechat_qr_login_enabled = false;
  bool phone_code_login_enabled = false;
  bool email_code_login_enabled = false;
  bool phone_code_login_international = false;

  bool operator==(const LoginOptionsDto&) const = default;
};

constexpr auto json_form(json::Tag<LoginOptionsDto>) {
  using T = LoginOptionsDto;
  return json::record<T>("LoginOptionsDto", json::field<&T::wechat_qr_login_enabled>("wechat_qr_login_enabled"),
                         json::field<&T::phone_code_login_enabled>("phone_code_login_enabled"),
                         json::field<&T::email_code_login_enabled>("email_code_login_enabled"),
                         json::field<&T::phone_code_login_international>("phone_code_login_international"));
}

boost::asio::awaitable<LoginOptionsDto> auth_get_login_options(std::shared_ptr<AuthState> auth);

}  // namespace sorvane::auth
