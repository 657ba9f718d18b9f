#pragma once
// The account's closure at the service (read, requested, withdrawn), and
// the removal of a signed-out account's local folder.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/auth/auth_error.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/account_messages.pb.hpp"

namespace sorvane::session {
class AuthSessionLeaseRegistry;
}

namespace sorvane::auth {

inline constexpr std::string_view kClosureLogTarget = "sorvane_client_lib::feature::account_closure";
inline constexpr std::string_view kClosureSessionChangedText = "登录状态已变化，请重新打开注销账号";
inline constexpr std::string_view kClosureStatusUnknownText = "暂时无法确认注销状态，请稍后重试";

// Exactly one key; any other is refused.
struct RequestAccountClosureArgs {
  std::string password;
};

constexpr auto json_form(json::Tag<RequestAccountClosureArgs>) {
  return json::record<RequestAccountClosureArgs>("RequestAccountClosureArgs",
                                                 json::field<&RequestAccountClosureArgs::password>("password"))
      .strict();
}

// Exactly one key; any other is refused. A bare string is not this form.
struct ClearLocalAccountDataArgs {
  std::string user_id;
};

constexpr auto json_form(json::Tag<ClearLocalAccountDataArgs>) {
  return json::record<ClearLocalAccountDataArgs>("ClearLocalAccountDataArgs",
                                                 json::field<&ClearLocalAccountDataArgs::user_id>("user_id"))
      .strict();
}

struct AccountClosureStatusDto {
  bool pending = false;
  std::optional<std::string> requested_at;
  std::optional<std::string> effective_at;
  bool password_required = false;

  bool operator==(const AccountClosureStatusDto&) const = default;
};

constexpr auto json_form(json::Tag<AccountClosureStatusDto>) {
  using T = AccountClosureStatusDto;
  return json::record<T>("AccountClosureStatusDto", json::field<&T::pending>("pending"),
                         json::field<&T::requested_at>("requested_at"),
                         json::field<&T::effective_at>("effective_at"),
                         json::field<&T::password_required>("password_required"));
}

// Not pending: both times null whatever was sent. Pending: a valid
// effective time is required. No status at all is "invalid_response".
std::expected<AccountClosureStatusDto, AuthCmdError> closure_status_dto(
    const std::optional<v1::AccountClosureStatus>& status);

boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_get(
    std::shared_ptr<AuthState> auth);
boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_request(
    std::shared_ptr<AuthState> auth, RequestAccountClosureArgs args);
boost::asio::awaitable<std::expected<AccountClosureStatusDto, AuthCmdError>> account_closure_cancel(
    std::shared_ptr<AuthState> auth);

// Removes users/<id> under the local application folder, the id being the
// trimmed argument parsed as a UUID and written in canonical form. Refused
// while a session is held or its runtime is still installed; the sign-in
// commit lock and the assembly guard are held through the removal, so no
// sign-in or assembly can start in the folder meanwhile.
boost::asio::awaitable<std::expected<void, AuthCmdError>> account_closure_clear_local_data(
    std::shared_ptr<AuthState> auth, std::shared_ptr<session::AuthSessionLeaseRegistry> leases,
    ClearLocalAccountDataArgs args);

}  // namespace sorvane::auth
