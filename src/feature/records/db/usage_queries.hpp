#pragma once

// Range reads over `app_usages` that also find records which began before
// the range but reach into it, and the proration of a record's seconds.

#include <cstdint>
#include <expected>
#include <map>
#include <utility>
#include <optional>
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

// A record as the timeline and the usage summary read it; the titles stay
// sealed.
struct UsageRangeRow {
  std::string id;
  std::string client_event_id;  // lower-case hyphenated
  std::string device_id;        // lower-case hyphenated
  std::string bundle_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_ms = 0;
  sorvane::db::Blob window_title_ciphertext, window_title_nonce;
  sorvane::db::Blob document_name_ciphertext, document_name_nonce;
  std::int64_t dek_version = 0;
  std::string created_at;
  std::int64_t local_dirty = 0;
  std::optional<std::string> reject_reason;  // only for refused rows
};

// The same lookback as `list_usages_overlapping`, by `started_at`, then id.
boost::asio::awaitable<std::expected<std::vector<UsageRangeRow>, focus::FocusDbError>> list_usage_rows_in_range(
    const sorvane::db::Pool& pool, std::string start, std::string end);

// Per application, the time this device recorded inside [start, end):
// bundle id -> (display name, milliseconds). Never fails: a failure is
// logged and gives an empty seed, so the day starts from zero.
using FloatingDaySeed = std::map<std::string, std::pair<std::string, std::uint64_t>>;
boost::asio::awaitable<FloatingDaySeed> load_floating_day_seed(const sorvane::db::Pool& pool, std::string start,
                                                               std::string end, std::string device_id);

// The whole seconds of a record's counted duration that fall before `cut`.
std::int64_t prorate_seconds(std::int64_t duration_ms, std::int64_t start_ms, std::int64_t end_ms, std::int64_t cut_ms);

}  // namespace sorvane::records
