#pragma once

// The screenshot index: which application was in front, and which device
// took the frame, at each capture instant. Reads fail closed: a frame
// without its row is not shown.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus::db {

struct ScreenshotIndexEntry {
  std::int64_t taken_at_ms = 0;
  std::string bundle_id;
  std::string device_id;
  bool operator==(const ScreenshotIndexEntry&) const = default;
};
constexpr auto json_form(json::Tag<ScreenshotIndexEntry>) {
  using T = ScreenshotIndexEntry;
  return json::record<T>("struct ScreenshotIndexEntry", json::field<&T::taken_at_ms>("taken_at_ms"),
                         json::field<&T::bundle_id>("bundle_id"), json::field<&T::device_id>("device_id"));
}

// A later write for the same instant replaces the application and device.
boost::asio::awaitable<std::expected<void, FocusDbError>> upsert_screenshot_index_entry(
    const sorvane::db::Pool& pool, const ScreenshotIndexEntry& entry);

// The rows of the asked instants (negative ones ignored), ascending, each
// once; one range query, nothing read for an empty ask.
boost::asio::awaitable<std::expected<std::vector<ScreenshotIndexEntry>, FocusDbError>> load_screenshot_index_entries(
    const sorvane::db::Pool& pool, std::vector<std::int64_t> instants);

}  // namespace sorvane::focus::db
