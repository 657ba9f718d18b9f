#pragma once

// The pages' views over a range of local days: the usage blocks, the dates
// with data and the devices that hold records.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus::commands {

struct DateRangeArgs {
  std::string from_date;
  std::string to_date;
  std::int32_t utc_offset_minutes = 0;
  std::optional<std::vector<std::string>> device_ids;
};
constexpr auto json_form(json::Tag<DateRangeArgs>) {
  using T = DateRangeArgs;
  return json::record<T>("struct DateRangeArgs", json::field<&T::from_date>("from_date"),
                         json::field<&T::to_date>("to_date"),
                         json::field<&T::utc_offset_minutes>("utc_offset_minutes"),
                         json::field<&T::device_ids>("device_ids"));
}

struct FocusBlockDto {
  std::string id;
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  bool sync_rejected = false;
  bool operator==(const FocusBlockDto&) const = default;
};
constexpr auto json_form(json::Tag<FocusBlockDto>) {
  using T = FocusBlockDto;
  return json::record<T>("struct FocusBlockDto", json::field<&T::id>("id"), json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::started_at>("started_at"), json::field<&T::ended_at>("ended_at"),
                         json::field<&T::duration_seconds>("duration_seconds"),
                         json::field<&T::sync_rejected>("sync_rejected"));
}

// Failures reach the page as the focus {"code","message"} object.
template <class T>
using Reply = std::expected<T, json::Value>;

boost::asio::awaitable<Reply<std::vector<FocusBlockDto>>> focus_get_blocks_range(
    std::shared_ptr<FocusContextSource> slot, DateRangeArgs args);
boost::asio::awaitable<Reply<std::vector<std::string>>> focus_dates_with_data(std::shared_ptr<FocusContextSource> slot,
                                                                             DateRangeArgs args);
boost::asio::awaitable<Reply<std::vector<RecordDevice>>> focus_list_record_devices(
    std::shared_ptr<FocusContextSource> slot);

}  // namespace sorvane::focus::commands
