#pragma once
// Limits on replies whose size grows with the account: a byte budget for the
// body, read without ever holding more, and maximum counts of chosen
// repeated top-level fields, checked before a successful reply is decoded.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "kernel/transport/http_client.hpp"

namespace sorvane::transport {

struct RepeatedFieldLimit {
  std::uint32_t field_number = 0;
  std::uint64_t max_count = 0;  // 0: the field must not occur at all
};

struct ResponseLimits {
  std::span<const RepeatedFieldLimit> repeated_field_limits;  // a static table of the caller
  std::uint64_t max_body_bytes = 0;
};

struct OverBudget {};

// The body, the verdict that it is larger than the budget, or the client's
// failure while reading it.
using BoundedBody = std::variant<std::string, OverBudget, HttpError>;

// An announced length over the budget is refused before anything is read;
// otherwise reading stops at the first chunk that would pass it. The
// response is released (its transfer stopped) when this returns.
boost::asio::awaitable<BoundedBody> read_body_bounded(HttpResponse response, std::uint64_t max_body_bytes);

// The whole body, whatever its size.
boost::asio::awaitable<std::variant<std::string, HttpError>> read_body(HttpResponse response);

// Counts every length-delimited occurrence of a guarded top-level field; a
// guarded field with another wire type, a count over its maximum, or a body
// that is not well-formed protobuf fails. Decodes no value.
bool check_repeated_field_limits(const ResponseLimits& limits, std::span<const std::uint8_t> body);

// The limits the client's bounded calls pass.
namespace limits {

inline constexpr RepeatedFieldLimit kBackupLocalRecordsFields[] = {{1, 2000}, {2, 2000}};
inline constexpr ResponseLimits kBackupLocalRecords{kBackupLocalRecordsFields, 524'288};

inline constexpr RepeatedFieldLimit kListRestorableRecordDaysFields[] = {{1, 100}};
inline constexpr ResponseLimits kListRestorableRecordDays{kListRestorableRecordDaysFields, 32'768};

inline constexpr RepeatedFieldLimit kRestoreRecordsDayFields[] = {{2, 50'000}};
inline constexpr ResponseLimits kRestoreRecordsDay{kRestoreRecordsDayFields, 67'108'864};

inline constexpr RepeatedFieldLimit kResolveAppIconsFields[] = {{1, 32}};
inline constexpr ResponseLimits kResolveAppIcons{kResolveAppIconsFields, 2'129'920};

inline constexpr RepeatedFieldLimit kExportNotesFields[] = {{1, 0}, {2, 0}, {3, 500}, {4, 500}};
inline constexpr ResponseLimits kExportNotes{kExportNotesFields, 4'194'304};

inline constexpr RepeatedFieldLimit kExportActivityTagsFields[] = {{1, 0}, {2, 0}, {3, 500}, {4, 500}};
inline constexpr ResponseLimits kExportActivityTags{kExportActivityTagsFields, 4'194'304};

inline constexpr RepeatedFieldLimit kExportToolboxFields[] = {{1, 0}, {2, 0}, {3, 0}, {4, 500}, {5, 500}, {6, 500}};
inline constexpr ResponseLimits kExportToolbox{kExportToolboxFields, 4'194'304};

inline constexpr RepeatedFieldLimit kExportCalendarFields[] = {{1, 1000}};
inline constexpr ResponseLimits kExportCalendar{kExportCalendarFields, 4'194'304};

inline constexpr RepeatedFieldLimit kListRecordDaysFields[] = {{1, 366}};
inline constexpr ResponseLimits kListRecordDays{kListRecordDaysFields, 262'144};

inline constexpr RepeatedFieldLimit kExportRecordsDayFields[] = {{2, 50'000}};
inline constexpr ResponseLimits kExportRecordsDay{kExportRecordsDayFields, 67'108'864};

}  // namespace limits

}  // namespace sorvane::transport
