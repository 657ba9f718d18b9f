#pragma once
// The account's phone number: its verification state, a code sent to it and
// its verification (signed in, under the session guard where a code is
// involved), and a password reset by text message (no session at all).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_error.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/account_messages.pb.hpp"

namespace sorvane::auth {

inline constexpr std::string_view kPhoneSessionChangedText = "登录状态已变化，请重新打开手机号验证";
inline constexpr std::string_view kPhoneUnconfirmedText = "暂时无法确认验证结果，请稍后重试";

// One reader for both: "phone" only; any other key is refused.
struct SendPhoneCodeArgs {
  std::string phone;
};

constexpr auto json_form(json::Tag<SendPhoneCodeArgs>) {
  return json::record<SendPhoneCodeArgs>("SendPhoneCodeArgs", json::field<&SendPhoneCodeArgs::phone>("phone")).strict();
}

struct RequestPhonePasswordResetArgs {
  std::string phone;
};

constexpr auto json_form(json::Tag<RequestPhonePasswordResetArgs>) {
  return json::record<RequestPhonePasswordResetArgs>(
             "RequestPhonePasswordResetArgs", json::field<&RequestPhonePasswordResetArgs::phone>("phone"))
      .strict();
}

struct VerifyPhoneArgs {
  std::string phone;
  std::string code;
};

constexpr auto json_form(json::Tag<VerifyPhoneArgs>) {
  using T = VerifyPhoneArgs;
  return json::record<T>("VerifyPhoneArgs", json::field<&T::phone>("phone"), json::field<&T::code>("code")).strict();
}

struct ResetPasswordWithPhoneArgs {
  std::string phone;
  std::string code;
  std::string new_password;
};

constexpr auto json_form(json::Tag<ResetPasswordWithPhoneArgs>) {
  using T = ResetPasswordWithPhoneArgs;
  return json::record<T>("ResetPasswordWithPhoneArgs", json::field<&T::phone>("phone"), json::field<&T::code>("code"),
                         json::field<&T::new_password>("new_password"))
      .strict();
}

struct PhoneCodeSentDto {
  std::optional<std::string> expires_at;
  std::uint32_t resend_after_seconds = 0;
};

constexpr auto json_form(json::Tag<PhoneCodeSentDto>) {
  using T = PhoneCodeSentDto;
  return json::record<T>("PhoneCodeSentDto", json::field<&T::expires_at>("expires_at"),
                         json::field<&T::resend_after_seconds>("resend_after_seconds"));
}

struct PhoneVerificationDto {
  bool verified = false;
  std::optional<std::string> masked_phone;
  std::optional<std::string> verified_at;

  bool operator==(const PhoneVerificationDto&) const = default;
};

constexpr auto json_form(json::Tag<PhoneVerificationDto>) {
  using T = PhoneVerificationDto;
  return json::record<T>("PhoneVerificationDto", json::field<&T::verified>("verified"),
                         json::field<&T::masked_phone>("masked_phone"), json::field<&T::verified_at>("verified_at"));
}

struct PhoneVerificationStatusDto {
  PhoneVerificationDto verification;
  bool sms_available = false;
  bool international_available = false;
};

constexpr auto json_form(json::Tag<PhoneVerificationStatusDto>) {
  using T = PhoneVerificationStatusDto;
  return json::record<T>("PhoneVerificationStatusDto", json::field<&T::verification>("verification"),
                         json::field<&T::sms_available>("sms_available"),
                         json::field<&T::international_available>("international_available"));
}

struct PhoneResetRequestedDto {
  std::uint32_t resend_after_seconds = 0;
};

constexpr auto json_form(json::Tag<PhoneResetRequestedDto>) {
  return json::record<PhoneResetRequestedDto>(
      "PhoneResetRequestedDto", json::field<&PhoneResetRequestedDto::resend_after_seconds>("resend_after_seconds"));
}

// Unverified (or absent): nothing but false; verified: the masked number as
// sent (null when empty) and the time (null when absent or invalid).
PhoneVerificationDto phone_verification_view(const std::optional<v1::PhoneVerification>& verification);

boost::asio::awaitable<std::expected<PhoneCodeSentDto, AuthCmdError>> auth_send_phone_verification_code(
    std::shared_ptr<AuthState> auth, SendPhoneCodeArgs args);
// International numbers count as available only where text messages are.
boost::asio::awaitable<std::expected<PhoneVerificationStatusDto, AuthCmdError>> auth_get_phone_verification(
    std::shared_ptr<AuthState> auth);
// A reply that does not say verified is "invalid_response".
boost::asio::awaitable<std::expected<PhoneVerificationDto, AuthCmdError>> auth_verify_phone(
    std::shared_ptr<AuthState> auth, VerifyPhoneArgs args);
boost::asio::awaitable<std::expected<PhoneResetRequestedDto, AuthCmdError>> auth_request_phone_password_reset(
    std::shared_ptr<AuthState> auth, RequestPhonePasswordResetArgs args);
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_reset_password_with_phone(
    std::shared_ptr<AuthState> auth, ResetPasswordWithPhoneArgs args);

}  // namespace sorvane::auth
