#pragma once
// The states of the archived-day restore and of the local backup as the
// pages see them.

#include <cstdint>
#include <optional>
#include <string>

#include "kernel/json/codec.hpp"

namespace sorvane::focus {

enum class RestoreState : std::uint8_t { archiving, cold, restoring, ready, empty };
constexpr auto json_form(json::Tag<RestoreState>) {
  using E = RestoreState;
  return json::unit_enum<E>("RestoreState", {{"archiving", E::archiving},
                                             {"cold", E::cold},
                                             {"restoring", E::restoring},
                                             {"ready", E::ready},
                                             {"empty", E::empty}});
}

enum class RestoreSource : std::uint8_t { archive, snapshot };
constexpr auto json_form(json::Tag<RestoreSource>) {
  using E = RestoreSource;
  return json::unit_enum<E>("RestoreSource", {{"archive", E::archive}, {"snapshot", E::snapshot}});
}

// The backup job's status as the job keeps it: a state byte 0..4.
struct LocalBackupStatus {
  std::uint8_t state = 0;
  std::optional<std::string> reason;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t stored = 0;
};

struct LocalBackupStatusView {
  std::string state;
  std::optional<std::string> reason;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t stored = 0;
  bool operator==(const LocalBackupStatusView&) const = default;
};
constexpr auto json_form(json::Tag<LocalBackupStatusView>) {
  using T = LocalBackupStatusView;
  return json::record<T>("struct LocalBackupStatusView", json::field<&T::state>("state"),
                         json::field<&T::reason>("reason"), json::field<&T::done>("done"),
                         json::field<&T::total>("total"), json::field<&T::stored>("stored"));
}

// "idle", "running", "paused", "completed", "stopped"; a byte above 4 reads
// as "stopped", the job's last state.
LocalBackupStatusView local_backup_status_view(const LocalBackupStatus& status);

struct LocalBackupSummary {
  std::int64_t pending_count = 0;
  std::optional<std::string> earliest_date;
  std::optional<std::string> latest_date;
  std::int64_t backed_up_count = 0;
  bool operator==(const LocalBackupSummary&) const = default;
};
constexpr auto json_form(json::Tag<LocalBackupSummary>) {
  using T = LocalBackupSummary;
  return json::record<T>("struct LocalBackupSummary", json::field<&T::pending_count>("pending_count"),
                         json::field<&T::earliest_date>("earliest_date"),
                         json::field<&T::latest_date>("latest_date"),
                         json::field<&T::backed_up_count>("backed_up_count"));
}

// The dates are those of the earliest and latest stored start texts at
// UTC+08:00; absent or unreadable texts give null.
LocalBackupSummary local_backup_summary(std::int64_t pending_count, std::optional<std::string_view> earliest_start,
                                        std::optional<std::string_view> latest_start, std::int64_t backed_up_count);

inline std::string serialize_local_backup_status(const LocalBackupStatusView& v) { return json::encode(v); }
inline std::string serialize_local_backup_summary(const LocalBackupSummary& v) { return json::encode(v); }

}  // namespace sorvane::focus
