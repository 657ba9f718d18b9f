#pragma once
// A service timestamp (seconds and nanoseconds since 1970 UTC) as the text
// the pages show: RFC 3339 in UTC with the offset "+00:00", a fraction of 3,
// 6 or 9 digits only when the sub-second part is not zero.

#include <cstdint>
#include <optional>
#include <string>

namespace sorvane::text {

// The years a timestamp may fall in; outside them it has no text.
inline constexpr std::int64_t kMinTimestampYear = -262144;
inline constexpr std::int64_t kMaxTimestampYear = 262143;

// None when the instant is not representable: nanoseconds read as an
// unsigned 32-bit number above 1,999,999,999; 1,000,000,000 or more outside
// the last second of a minute (only a leap second carries the extra second,
// written as second 60); a day outside the years above. Years outside 0 to
// 9999 are written with their sign and at least four digits.
std::optional<std::string> timestamp_to_rfc3339(std::int64_t seconds, std::int32_t nanos);

}  // namespace sorvane::text
