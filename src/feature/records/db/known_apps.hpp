#pragma once

// Every application the account knows locally, with its display name, its
// cached icon and its total tracked time from the day roll-ups.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "feature/focus/model/usage_sums.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::records {

struct KnownApp {
  std::string bundle_id;
  std::string display_name;
  std::int64_t total_seconds = 0;
  std::optional<std::string> cached_icon;  // a PNG data URL of at most 131,072 characters
  bool operator==(const KnownApp&) const = default;
};

// In no defined order; hidden time is left out of the totals.
boost::asio::awaitable<std::expected<std::vector<KnownApp>, focus::FocusDbError>> query_known_apps(
    const sorvane::db::Pool& pool, const focus::HiddenIntervals& hidden, std::shared_ptr<async::Clock> clock = nullptr);

// With no hidden time, ordered: tracked ones first, then seconds
// descending, then name and id ignoring ASCII case.
boost::asio::awaitable<std::expected<std::vector<KnownApp>, focus::FocusDbError>> list_known_apps(
    const sorvane::db::Pool& pool, std::shared_ptr<async::Clock> clock = nullptr);

}  // namespace sorvane::records
