#pragma once
// Changing the password of the signed-in account, and resetting a forgotten
// one with the token a mailed link carries.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/auth/registration.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::auth {

inline constexpr std::string_view kPasswordChangeSessionChangedText = "登录状态已变化，请在当前账号重新打开修改密码";
inline constexpr std::string_view kResetTokenInvalidText = "重置链接无效或已过期，请重新申请";

// Any other key is refused.
struct ChangePasswordArgs {
  std::string current_password;
  std::string new_password;
};

constexpr auto json_form(json::Tag<ChangePasswordArgs>) {
  using T = ChangePasswordArgs;
  return json::record<T>("ChangePasswordArgs", json::field<&T::current_password>("current_password"),
                         json::field<&T::new_password>("new_password"))
      .strict();
}

// Other keys are ignored.
struct ResetPasswordArgs {
  std::string token;
  std::string new_password;
};

constexpr auto json_form(json::Tag<ResetPasswordArgs>) {
  using T = ResetPasswordArgs;
  return json::record<T>("ResetPasswordArgs", json::field<&T::token>("token"),
                         json::field<&T::new_password>("new_password"));
}

// Exactly 43 bytes of the URL-safe Base64 alphabet, nothing trimmed.
bool is_reset_token(std::string_view token);

// Under the session guard; "ok" must be true.
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_change_password(std::shared_ptr<AuthState> auth,
                                                                              ChangePasswordArgs args);
// "accepted" must be true.
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_request_password_reset(
    std::shared_ptr<AuthState> auth, ResendArgs args);
// The token's form is checked before anything is sent; "ok" must be true.
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_reset_password(std::shared_ptr<AuthState> auth,
                                                                             ResetPasswordArgs args);

}  // namespace sorvane::auth
