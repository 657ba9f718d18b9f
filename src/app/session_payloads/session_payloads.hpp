#pragma once
// The sign-in and sign-out announcements and the token pair as JSON.
//
// Writing gives compact text with the keys in their fixed order. Reading
// accepts only an object, in any key order; unknown keys are skipped; a key
// given twice, a missing required key, an integer out of range, negative for
// an unsigned field or written with a fraction or exponent fails, and so does
// anything but white space after the object. Nothing partial is returned.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/error.hpp"
#include "kernel/json/value.hpp"
#include "kernel/stronghold_store/vault_record.hpp"
#include "kernel/transport/error_details.hpp"

namespace sorvane::session {

using transport::AccountSuspension;
using vault::TokenPair;

inline constexpr std::string_view kLoggedInEvent = "auth:logged_in";
inline constexpr std::string_view kLoggedOutEvent = "auth:logged_out";
inline constexpr std::string_view kForcedReason = "forced";
inline constexpr std::string_view kExplicitReason = "explicit";

// {"user_id","auth_epoch"}
struct LoggedInPayload {
  std::string user_id;
  std::uint64_t auth_epoch = 0;
  bool operator==(const LoggedInPayload&) const = default;
};

// {"reason","auth_epoch"[,"suspension"]}: "suspension" is left out when none.
struct AuthLoggedOut {
  std::string reason;
  std::uint64_t auth_epoch = 0;
  std::optional<AccountSuspension> suspension;
  bool operator==(const AuthLoggedOut&) const = default;
};

std::string write_logged_in_payload(const LoggedInPayload& p);
std::string write_auth_logged_out(const AuthLoggedOut& p);
// {"ends_at_ms","user_message"}, both always written (null when none).
std::string write_account_suspension(const AccountSuspension& s);
// {"access","refresh"}
std::string write_token_pair(const TokenPair& t);

std::expected<LoggedInPayload, json::Error> read_logged_in_payload(std::string_view text);
std::expected<AuthLoggedOut, json::Error> read_auth_logged_out(std::string_view text);
std::expected<AccountSuspension, json::Error> read_account_suspension(std::string_view text);
std::expected<TokenPair, json::Error> read_token_pair(std::string_view text);

// The same readers over a value tree (how the shell hands events to native
// listeners; a tree has already merged repeated keys).
std::expected<LoggedInPayload, json::Error> logged_in_payload_from_value(const json::Value& v);
std::expected<AuthLoggedOut, json::Error> auth_logged_out_from_value(const json::Value& v);

json::Value to_value(const LoggedInPayload& p);
json::Value to_value(const AuthLoggedOut& p);

}  // namespace sorvane::session
