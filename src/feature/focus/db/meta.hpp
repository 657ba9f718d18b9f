#pragma once

// The account database's key/value table `meta`: one key read or written
// per call, each statement committing by itself.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::focus::db {

inline constexpr std::string_view kVisualDayStartHourKey = "visual_day_start_hour";

// None when the key was never written (an empty text is a value).
boost::asio::awaitable<std::expected<std::optional<std::string>, FocusDbError>> read_focus_meta(
    const sorvane::db::Pool& pool, std::string key);

boost::asio::awaitable<std::expected<void, FocusDbError>> upsert_focus_meta(const sorvane::db::Pool& pool,
                                                                           std::string key, std::string value);

}  // namespace sorvane::focus::db
