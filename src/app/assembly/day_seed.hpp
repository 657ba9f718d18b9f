#pragma once
// The business day at sign-in: the visual day start, the window of the
// current business day in UTC, and how much time each application has
// collected on this device in it (the floating window's baseline).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/assembly/slots.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::assembly {

inline constexpr std::string_view kSeedTarget = "sorvane_client_lib::feature::records::db::queries";

using UtcNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The stored hour: one leading "+", then decimal digits up to 23; anything
// else is 0.
std::uint8_t parse_day_start_hour(std::string_view text);
// "visual_day_start_hour" of the account's meta table; 0 without one.
boost::asio::awaitable<std::uint8_t> read_day_start_hour(const db::Pool& pool);

struct BusinessDayWindow {
  std::string business_date;  // "YYYY-MM-DD"
  std::string start;          // "%Y-%m-%dT%H:%M:%S.000Z"
  std::string end;            // the same at the next date
  bool operator==(const BusinessDayWindow&) const = default;
};

// The hour is capped at 23.
BusinessDayWindow business_day_window(UtcNanos now, std::int32_t utc_offset_minutes, std::uint8_t day_start_hour);

// "%Y-%m-%dT%H:%M:%S%.3fZ", milliseconds truncated.
std::string format_utc_millis(UtcNanos t);
// RFC 3339 with "Z" or a numeric offset.
std::expected<UtcNanos, std::string> parse_utc_timestamp(std::string_view text);

// Per-application totals of this device in the window; never fails: a
// failure is one warning and an empty seed.
boost::asio::awaitable<DaySeed> load_floating_day_seed(const db::Pool& pool, const BusinessDayWindow& window,
                                                       const std::string& device_id);

}  // namespace sorvane::assembly
