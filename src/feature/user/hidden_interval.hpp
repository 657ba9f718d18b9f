#pragma once
// The service's hidden-application intervals on their way into the account's
// local copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "feature/user/preferences_error.hpp"
#include "kernel/proto/message.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::user {

struct BlacklistInterval {
  std::string bundle_id;  // ASCII lower case
  std::int64_t hidden_from_ms = 0;
  std::optional<std::int64_t> hidden_until_ms;  // none while still hidden

  bool operator==(const BlacklistInterval&) const = default;
};

// Unix milliseconds, nanoseconds rounded up; none unless the nanoseconds lie
// in 0..999,999,999 and the instant within the years -262,143..262,142.
std::optional<std::int64_t> timestamp_to_millis(const proto::Timestamp& ts);

// Validates one interval; the error carries the first check that failed.
std::expected<BlacklistInterval, PreferencesRefreshError> hidden_interval_from_proto(v1::AppBlacklistInterval interval);

}  // namespace sorvane::user
