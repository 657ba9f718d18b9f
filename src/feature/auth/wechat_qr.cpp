#include "feature/auth/wechat_qr.hpp"

#include <array>
#include <utility>

#include "feature/auth/device_identity.hpp"
#include "feature/auth/service_call.hpp"
#include "feature/auth/sign_in.hpp"
#include "feature/auth/views.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

std::string_view wechat_login_status_name(std::int32_t status) {
  static constexpr std::array<std::string_view, 8> kNames{
      "WECHAT_LOGIN_STATUS_UNSPECIFIED", "WECHAT_LOGIN_STATUS_PENDING",    "WECHAT_LOGIN_STATUS_SCANNED",
      "WECHAT_LOGIN_STATUS_AWAIT_CONFIRM", "WECHAT_LOGIN_STATUS_AUTHORIZED", "WECHAT_LOGIN_STATUS_EXPIRED",
      "WECHAT_LOGIN_STATUS_DENIED",      "WECHAT_LOGIN_STATUS_NOT_REGISTERED"};
  if (status < 0 || status >= static_cast<std::int32_t>(kNames.size())) return kNames[0];
  return kNames[static_cast<std::size_t>(status)];
}

boost::asio::awaitable<std::expected<WechatQrCreateReply, AuthCmdError>> auth_wechat_qr_create(
    std::shared_ptr<AuthState> auth) {
  auto reply = co_await call<v1::AuthService::WechatQrCreate>(*auth, v1::WechatQrCreateRequest{});
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));
  co_return WechatQrCreateReply{std::move(reply->qrcode_url), std::move(reply->ticket),
                                timestamp_text(reply->expires_at)};
}

boost::asio::awaitable<std::expected<WechatQrPollReply, AuthCmdError>> auth_wechat_qr_poll(
    platform::Shell& app, std::shared_ptr<AuthState> auth, WechatQrPollArgs args) {
  auto device = co_await login_device_identity(*auth);
  if (!device) co_return std::unexpected(std::move(device.error()));

  v1::WechatQrPollRequest request;
  request.ticket = std::move(args.ticket);
  request.confirm_code = std::move(args.confirm_code);
  request.device = std::move(*device);
  request.purpose = args.purpose == WechatQrPurposeArg::login ? v1::WechatQrPurpose::WECHAT_QR_PURPOSE_SIGN_IN
                                                              : v1::WechatQrPurpose::WECHAT_QR_PURPOSE_REGISTER;
  auto reply = co_await call<v1::AuthService::WechatQrPoll>(*auth, request);
  if (!reply) co_return std::unexpected(transport_error_into_auth_error(reply.error()));

  WechatQrPollReply out{std::string(wechat_login_status_name(reply->status)), std::nullopt, reply->email_verified};
  if (reply->user) out.user = auth_user_from_proto(reply->user);
  if (reply->status != kWechatAuthorized) co_return out;

  auto signed_in = co_await complete_sign_in(*auth, reply->user, std::move(reply->access_token),
                                             std::move(reply->refresh_token));
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));
  emit_logged_in(app, *signed_in);
  co_return out;
}

}  // namespace sorvane::auth
