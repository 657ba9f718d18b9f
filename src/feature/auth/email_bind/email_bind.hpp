#pragma once
// Binding an e-mail address to the signed-in account: the start (the
// service sends a code) and the confirmation (the account's user view with
// the bound address). Both run under the session guard.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"

namespace sorvane::auth {

inline constexpr std::string_view kEmailBindSessionChangedText = "登录状态已变化，请重新打开绑定邮箱";
inline constexpr std::string_view kEmailBindUnconfirmedText = "暂时无法确认绑定结果，请稍后重试";

// Every key required, "current_password" a JSON boolean; any other key is
// refused.
struct StartEmailBindArgs {
  std::string email;
  std::string password;
  bool current_password = false;
};

constexpr auto json_form(json::Tag<StartEmailBindArgs>) {
  using T = StartEmailBindArgs;
  return json::record<T>("StartEmailBindArgs", json::field<&T::email>("email"), json::field<&T::password>("password"),
                         json::field<&T::current_password>("current_password"))
      .strict();
}

struct ConfirmEmailBindArgs {
  std::string email;
  std::string code;
  std::string current_email_code;
};

constexpr auto json_form(json::Tag<ConfirmEmailBindArgs>) {
  using T = ConfirmEmailBindArgs;
  return json::record<T>("ConfirmEmailBindArgs", json::field<&T::email>("email"), json::field<&T::code>("code"),
                         json::field<&T::current_email_code>("current_email_code"))
      .strict();
}

struct StartEmailBindDto {
  std::optional<std::string> expires_at;
  std::uint32_t resend_after_seconds = 0;
};

constexpr auto json_form(json::Tag<StartEmailBindDto>) {
  using T = StartEmailBindDto;
  return json::record<T>("StartEmailBindDto", json::field<&T::expires_at>("expires_at"),
                         json::field<&T::resend_after_seconds>("resend_after_seconds"));
}

// A confirmed binding: a user with a non-blank, verified address and, when
// the token names its subject, the same id.
std::expected<AuthUserDto, AuthCmdError> validate_email_bind_user(const std::optional<v1::User>& user,
                                                                  const std::optional<std::string>& expected_id);

boost::asio::awaitable<std::expected<StartEmailBindDto, AuthCmdError>> auth_start_email_bind(
    std::shared_ptr<AuthState> auth, StartEmailBindArgs args);
boost::asio::awaitable<std::expected<AuthUserDto, AuthCmdError>> auth_confirm_email_bind(
    std::shared_ptr<AuthState> auth, ConfirmEmailBindArgs args);

}  // namespace sorvane::auth
