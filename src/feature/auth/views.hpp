#pragma once
// Small value rules the account views share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/proto/message.hpp"

namespace sorvane::auth {

// The platform enumeration's value names; every unknown number is
// "PLATFORM_UNSPECIFIED".
std::string_view platform_name(std::int32_t platform);

// A service timestamp as the pages get it: null when absent or not
// representable (text::timestamp_to_rfc3339).
std::optional<std::string> timestamp_text(const std::optional<proto::Timestamp>& t);

// A wait the service announces, never below 0.
std::uint32_t non_negative_seconds(std::int32_t seconds);

}  // namespace sorvane::auth
