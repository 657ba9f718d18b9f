#include "feature/auth/phone_verification/phone_verification.hpp"

#include <utility>

#include "feature/auth/service_call.hpp"
#include "feature/auth/views.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

PhoneVerificationDto phone_verification_view(const std::optional<v1::PhoneVerification>& verification) {
  if (!verification || !verification->verified) return {};
  std::optional<std::string> masked;
  if (!verification->masked_phone.empty()) masked = verification->masked_phone;
  return PhoneVerificationDto{true, std::move(masked), timestamp_text(verification->verified_at)};
}

boost::asio::awaitable<std::expected<PhoneCodeSentDto, AuthCmdError>> auth_send_phone_verification_code(
    std::shared_ptr<AuthState> auth, SendPhoneCodeArgs args) {
  auto token = co_await guarded_access_token(*auth, kPhoneSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::SendPhoneVerificationCode>(
      *auth, v1::SendPhoneVerificationCodeRequest{std::move(args.phone)}, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return PhoneCodeSentDto{timestamp_text(reply->expires_at), non_negative_seconds(reply->resend_after_seconds)};
}

boost::asio::awaitable<std::expected<PhoneVerificationStatusDto, AuthCmdError>> auth_get_phone_verification(
    std::shared_ptr<AuthState> auth) {
  auto token = co_await access_token(*auth);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::GetPhoneVerification>(*auth, v1::GetPhoneVerificationRequest{}, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return PhoneVerificationStatusDto{phone_verification_view(reply->verification), reply->sms_available,
                                       reply->sms_available && reply->international_available};
}

boost::asio::awaitable<std::expected<PhoneVerificationDto, AuthCmdError>> auth_verify_phone(
    std::shared_ptr<AuthState> auth, VerifyPhoneArgs args) {
  auto token = co_await guarded_access_token(*auth, kPhoneSessionChangedText);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto reply = co_await call<v1::AuthService::VerifyPhone>(
      *auth, v1::VerifyPhoneRequest{std::move(args.phone), std::move(args.code)}, *token);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  PhoneVerificationDto view = phone_verification_view(reply->verification);
  if (!view.verified) co_return std::unexpected(invalid_response_error(kPhoneUnconfirmedText));
  co_return view;
}

boost::asio::awaitable<std::expected<PhoneResetRequestedDto, AuthCmdError>> auth_request_phone_password_reset(
    std::shared_ptr<AuthState> auth, RequestPhonePasswordResetArgs args) {
  auto reply = co_await call<v1::AuthService::RequestPhonePasswordReset>(
      *auth, v1::RequestPhonePasswordResetRequest{std::move(args.phone)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->accepted) co_return std::unexpected(invalid_response_error());
  co_return PhoneResetRequestedDto{non_negative_seconds(reply->resend_after_seconds)};
}

boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_reset_password_with_phone(
    std::shared_ptr<AuthState> auth, ResetPasswordWithPhoneArgs args) {
  auto reply = co_await call<v1::AuthService::ResetPasswordWithPhone>(
      *auth,
      v1::ResetPasswordWithPhoneRequest{std::move(args.phone), std::move(args.code), std::move(args.new_password)});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  if (!reply->ok) co_return std::unexpected(invalid_response_error());
  co_return std::expected<void, AuthCmdError>{};
}

}  // namespace sorvane::auth
