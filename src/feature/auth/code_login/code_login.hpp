#pragma once
// Sign-in with a one-time code sent by e-mail or text message: asking for a
// code, and signing in with it. No access token is sent; every argument
// record refuses keys it does not know.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::auth {

inline constexpr std::string_view kCodeLoginLogTarget = "sorvane_client_lib::feature::auth_code_login";

struct LoginWithEmailCodeArgs {
  std::string email;
  std::string code;
};

constexpr auto json_form(json::Tag<LoginWithEmailCodeArgs>) {
  using T = LoginWithEmailCodeArgs;
  return json::record<T>("LoginWithEmailCodeArgs", json::field<&T::email>("email"), json::field<&T::code>("code"))
      .strict();
}

struct LoginWithPhoneCodeArgs {
  std::string phone;
  std::string code;
};

constexpr auto json_form(json::Tag<LoginWithPhoneCodeArgs>) {
  using T = LoginWithPhoneCodeArgs;
  return json::record<T>("LoginWithPhoneCodeArgs", json::field<&T::phone>("phone"), json::field<&T::code>("code"))
      .strict();
}

struct RequestEmailLoginCodeArgs {
  std::string email;
};

constexpr auto json_form(json::Tag<RequestEmailLoginCodeArgs>) {
  return json::record<RequestEmailLoginCodeArgs>("RequestEmailLoginCodeArgs",
                                                 json::field<&RequestEmailLoginCodeArgs::email>("email"))
      .strict();
}

struct RequestPhoneLoginCodeArgs {
  std::string phone;
};

constexpr auto json_form(json::Tag<RequestPhoneLoginCodeArgs>) {
  return json::record<RequestPhoneLoginCodeArgs>("RequestPhoneLoginCodeArgs",
                                                 json::field<&RequestPhoneLoginCodeArgs::phone>("phone"))
      .strict();
}

// {"resend_after_seconds": n}, never below 0.
struct LoginCodeRequestResult {
  std::uint32_t resend_after_seconds = 0;
};

constexpr auto json_form(json::Tag<LoginCodeRequestResult>) {
  return json::record<LoginCodeRequestResult>(
      "LoginCodeRequestResult", json::field<&LoginCodeRequestResult::resend_after_seconds>("resend_after_seconds"));
}

// "accepted" must be true.
boost::asio::awaitable<std::expected<LoginCodeRequestResult, AuthCmdError>> auth_request_email_login_code(
    std::shared_ptr<AuthState> auth, RequestEmailLoginCodeArgs args);
boost::asio::awaitable<std::expected<LoginCodeRequestResult, AuthCmdError>> auth_request_phone_login_code(
    std::shared_ptr<AuthState> auth, RequestPhoneLoginCodeArgs args);

// End like a password sign-in: the checked reply committed, then
// "auth:logged_in", then the user.
boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login_with_email_code(
    platform::Shell& app, std::shared_ptr<AuthState> auth, LoginWithEmailCodeArgs args);
boost::asio::awaitable<std::expected<AuthLoginResult, AuthCmdError>> auth_login_with_phone_code(
    platform::Shell& app, std::shared_ptr<AuthState> auth, LoginWithPhoneCodeArgs args);

}  // namespace sorvane::auth
