#pragma once
// The account's devices and sign-in sessions as the service records them:
// listed, a device renamed or removed, a session or all others revoked.
// Nothing is kept or changed here, whichever device or session it is.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/auth_service.pb.hpp"

namespace sorvane::auth {

// Other keys are ignored.
struct UpdateDeviceAliasArgs {
  std::string device_id;
  std::string alias;
};

constexpr auto json_form(json::Tag<UpdateDeviceAliasArgs>) {
  using T = UpdateDeviceAliasArgs;
  return json::record<T>("UpdateDeviceAliasArgs", json::field<&T::device_id>("device_id"),
                         json::field<&T::alias>("alias"));
}

// Any other key is refused.
struct RemoveDeviceArgs {
  std::string device_id;
};

constexpr auto json_form(json::Tag<RemoveDeviceArgs>) {
  return json::record<RemoveDeviceArgs>("RemoveDeviceArgs", json::field<&RemoveDeviceArgs::device_id>("device_id"))
      .strict();
}

// Other keys are ignored.
struct RevokeSessionArgs {
  std::string session_id;
};

constexpr auto json_form(json::Tag<RevokeSessionArgs>) {
  return json::record<RevokeSessionArgs>("RevokeSessionArgs",
                                         json::field<&RevokeSessionArgs::session_id>("session_id"));
}

struct AuthDeviceDto {
  std::string device_id;
  std::string device_name;
  std::string reported_name;
  std::string platform;
  std::optional<std::string> first_seen_at;
  std::optional<std::string> last_seen_at;
  bool is_current = false;
  std::optional<std::string> alias;  // none and "" are told apart
  bool removed = false;
};

constexpr auto json_form(json::Tag<AuthDeviceDto>) {
  using T = AuthDeviceDto;
  return json::record<T>("AuthDeviceDto", json::field<&T::device_id>("device_id"),
                         json::field<&T::device_name>("device_name"),
                         json::field<&T::reported_name>("reported_name"), json::field<&T::platform>("platform"),
                         json::field<&T::first_seen_at>("first_seen_at"),
                         json::field<&T::last_seen_at>("last_seen_at"), json::field<&T::is_current>("is_current"),
                         json::field<&T::alias>("alias"), json::field<&T::removed>("removed"));
}

// A session's times and city stay out of the page's view.
struct AuthSessionDto {
  std::string session_id;
  std::string device_id;
  std::string device_name;
  std::string platform;
  bool is_current = false;
};

constexpr auto json_form(json::Tag<AuthSessionDto>) {
  using T = AuthSessionDto;
  return json::record<T>("AuthSessionDto", json::field<&T::session_id>("session_id"),
                         json::field<&T::device_id>("device_id"), json::field<&T::device_name>("device_name"),
                         json::field<&T::platform>("platform"), json::field<&T::is_current>("is_current"));
}

AuthDeviceDto account_device_to_dto(const v1::AccountDevice& device);
AuthSessionDto session_to_dto(const v1::Session& session);

boost::asio::awaitable<std::expected<std::vector<AuthDeviceDto>, AuthCmdError>> auth_list_devices(
    std::shared_ptr<AuthState> auth);
boost::asio::awaitable<std::expected<AuthDeviceDto, AuthCmdError>> auth_update_device_alias(
    std::shared_ptr<AuthState> auth, UpdateDeviceAliasArgs args);
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_remove_device(std::shared_ptr<AuthState> auth,
                                                                            RemoveDeviceArgs args);

boost::asio::awaitable<std::expected<std::vector<AuthSessionDto>, AuthCmdError>> auth_list_sessions(
    std::shared_ptr<AuthState> auth);
// The reply's "ok" is not read.
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_revoke_session(std::shared_ptr<AuthState> auth,
                                                                             RevokeSessionArgs args);
boost::asio::awaitable<std::expected<void, AuthCmdError>> auth_revoke_all_others(std::shared_ptr<AuthState> auth);

}  // namespace sorvane::auth
