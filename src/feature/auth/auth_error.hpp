#pragma once
// The error of every authentication and account command, and how the
// failures of the token session, the transport and the vault become one.
// The page receives {"code","message","reason","suspension"}: "reason" and
// "suspension" are always present, null when absent.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/value.hpp"
#include "kernel/token/token_error.hpp"
#include "kernel/transport/error_details.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::vault {
struct VaultStoreError;
}

namespace sorvane::auth {

using transport::AccountSuspension;

inline constexpr std::string_view kInvalidResponseCode = "invalid_response";
inline constexpr std::string_view kInvalidResponseText = "暂时无法确认操作结果，请稍后重试";
inline constexpr std::string_view kSuspendedText = "账号已暂停使用";

struct AuthCmdError {
  std::string code;
  std::string message;
  std::optional<std::string> reason;
  std::optional<AccountSuspension> suspension;

  bool operator==(const AuthCmdError&) const = default;
};

// The page's object, keys in their sorted order.
json::Value to_value(const AuthCmdError& e);

AuthCmdError auth_error(std::string_view code, std::string_view message);
AuthCmdError auth_error_with_reason(std::string_view code, std::string_view reason, std::string_view message);

// "invalid_response" with the given text; by default the text for a reply
// that does not confirm the operation.
AuthCmdError invalid_response_error(std::string_view message = kInvalidResponseText);

// NoSession and LoggedOut (reason "token_replay") are "unauthenticated",
// the others "unknown"; the message is the error's display text.
AuthCmdError token_error_into_auth_error(const token::TokenError& error);

// A service status keeps its code, reason and message, except that the
// reason "account_suspended" replaces the message and carries the
// suspension; network and codec failures are "unknown".
AuthCmdError transport_error_into_auth_error(const transport::TransportError& error);

// The vault could not give the device id: "internal".
AuthCmdError vault_error_into_auth_error(const vault::VaultStoreError& error);

}  // namespace sorvane::auth
