#pragma once
// What the client reads out of a failed reply beyond its code: the demand for
// a newer client and the account suspension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"
#include "sorvane/v1/common.pb.hpp"

namespace sorvane::transport {

inline constexpr std::string_view kUpgradeRequiredType = "sorvane.v1.UpgradeRequired";
inline constexpr std::string_view kAccountSuspendedType = "sorvane.v1.AccountSuspended";
// The only auth reason that changes the error's message.
inline constexpr std::string_view kAccountSuspendedReason = "account_suspended";

// A suspension as the pages and the sign-in flows see it; travels as the
// JSON text {"ends_at_ms":…,"user_message":…} in the message of the error.
struct AccountSuspension {
  std::optional<std::int64_t> ends_at_ms;
  std::optional<std::string> user_message;  // cleaned, never empty

  bool operator==(const AccountSuspension&) const = default;
};

constexpr auto json_form(json::Tag<AccountSuspension>) {
  using T = AccountSuspension;
  return json::record<T>("AccountSuspension", json::field<&T::ends_at_ms>("ends_at_ms"),
                         json::field<&T::user_message>("user_message"));
}

// Standard alphabet, no padding: "=", any other byte and non-zero leftover
// bits in the last character all fail.
std::optional<std::string> decode_base64_unpadded(std::string_view text);

// Three dot-separated decimal parts without leading zeros, 1 to 64 bytes.
bool is_canonical_version(std::string_view text) noexcept;

// The first acceptable UpgradeRequired among the elements of `details` (the
// error body's "details" member; nullptr or a non-array gives none).
std::optional<v1::UpgradeRequired> find_upgrade_required(const json::Value* details);

// One element of "details" read as an AccountSuspended detail.
std::optional<AccountSuspension> parse_account_suspended_detail(const json::Value& element);

AccountSuspension account_suspension_view(const v1::AccountSuspended& detail);

// Appends the compact JSON form, both keys always present.
void write_account_suspension_json(const AccountSuspension& s, std::string& out);

// The message an Rpc error carries: the server's, or for the reason
// "account_suspended" the suspension read from the body's details.
std::string resolve_rpc_error_message(const std::optional<std::string>& reason, std::string_view body,
                                      std::string_view server_message);

// The suspension back out of an Rpc error's reason and message: none unless
// the reason is "account_suspended"; then always one (empty when the message
// is not its JSON form).
std::optional<AccountSuspension> read_account_suspension(const std::optional<std::string>& reason,
                                                         std::string_view message);

}  // namespace sorvane::transport
