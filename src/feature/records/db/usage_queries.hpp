#pragma once

// Range reads over `app_usages` that also find records which began before
// the range but reach into it, and the proration of a record's seconds.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::records {

// One day (86,400 s) before the instant, as a UTC millisecond text; the
// error text "parse `<text>`: <reason>" when it is no RFC 3339 text.
std::expected<std::string, std::string> overlap_lookback_start(std::string_view text);

struct UsageSpanRow {
  std::string id;
  std::string device_id;  // lower-case hyphenated
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_ms = 0;
  bool rejected = false;
  bool operator==(const UsageSpanRow&) const = default;
};

// Records that started at most a day before `start` and before `end`, and
// ended after `start`, by `started_at`.
boost::asio::awaitable<std::expected<std::vector<UsageSpanRow>, focus::FocusDbError>> list_usages_overlapping(
    const sorvane::db::Pool& pool, std::string start, std::string end);

// The whole seconds of a record's counted duration that fall before `cut`.
std::int64_t prorate_seconds(std::int64_t duration_ms, std::int64_t start_ms, std::int64_t end_ms, std::int64_t cut_ms);

}  // namespace sorvane::records
