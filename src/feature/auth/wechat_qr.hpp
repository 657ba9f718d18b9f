#pragma once
// "auth_wechat_qr_create" and "auth_wechat_qr_poll": a QR code the service
// issues, and one look at its ticket's state; an authorised ticket signs in.
// Nothing is kept between calls; neither call sends an access token.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_state.hpp"
#include "feature/auth/auth_user.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::auth {

enum class WechatQrPurposeArg : std::uint8_t { login, register_account };

constexpr auto json_form(json::Tag<WechatQrPurposeArg>) {
  return json::unit_enum<WechatQrPurposeArg>(
      "WechatQrPurposeArg", {{"login", WechatQrPurposeArg::login}, {"register", WechatQrPurposeArg::register_account}});
}

// Other keys are ignored; "purpose" defaults to "login", null is refused.
struct WechatQrPollArgs {
  std::string ticket;
  std::string confirm_code;
  WechatQrPurposeArg purpose = WechatQrPurposeArg::login;
};

constexpr auto json_form(json::Tag<WechatQrPollArgs>) {
  using T = WechatQrPollArgs;
  return json::record<T>("WechatQrPollArgs", json::field<&T::ticket>("ticket"),
                         json::field<&T::confirm_code>("confirm_code"),
                         json::field<&T::purpose>("purpose", json::defaulted));
}

struct WechatQrCreateReply {
  std::string qrcode_url;
  std::string ticket;
  std::optional<std::string> expires_at;
};

constexpr auto json_form(json::Tag<WechatQrCreateReply>) {
  using T = WechatQrCreateReply;
  return json::record<T>("WechatQrCreateReply", json::field<&T::qrcode_url>("qrcode_url"),
                         json::field<&T::ticket>("ticket"), json::field<&T::expires_at>("expires_at"));
}

// The tokens of the service's reply never reach the page.
struct WechatQrPollReply {
  std::string status;
  std::optional<AuthUserDto> user;
  bool email_verified = false;
};

constexpr auto json_form(json::Tag<WechatQrPollReply>) {
  using T = WechatQrPollReply;
  return json::record<T>("WechatQrPollReply", json::field<&T::status>("status"), json::field<&T::user>("user"),
                         json::field<&T::email_verified>("email_verified"));
}

inline constexpr std::int32_t kWechatAuthorized = 4;

// The name of a reported status; every value outside 0 to 7 is the
// unspecified one.
std::string_view wechat_login_status_name(std::int32_t status);

boost::asio::awaitable<std::expected<WechatQrCreateReply, AuthCmdError>> auth_wechat_qr_create(
    std::shared_ptr<AuthState> auth);

// An authorised reply must carry both tokens and the signed-in user
// (complete_sign_in); anything less is "invalid_response", with nothing
// committed and no event.
boost::asio::awaitable<std::expected<WechatQrPollReply, AuthCmdError>> auth_wechat_qr_poll(
    platform::Shell& app, std::shared_ptr<AuthState> auth, WechatQrPollArgs args);

}  // namespace sorvane::auth
