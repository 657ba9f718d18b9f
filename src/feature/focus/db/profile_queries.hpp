#pragma once

// The local display mapping per application (executable path, localised
// name, cached icon), merged from live samples, icon extraction and the
// installed-application catalogue. It never leaves the device.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::db {

// An absent value keeps the stored one; `updated_at` is always written.
boost::asio::awaitable<std::expected<std::int64_t, FocusDbError>> upsert_app_local_profile(
    const sorvane::db::Pool& pool, std::string bundle_id, std::optional<std::string> exe_path,
    std::optional<std::string> display_name, std::optional<std::string> icon_data_url,
    std::shared_ptr<async::Clock> clock = nullptr);

// Never creates a row.
boost::asio::awaitable<std::expected<std::int64_t, FocusDbError>> set_profile_icon_data_url(
    const sorvane::db::Pool& pool, std::string bundle_id, std::string icon_data_url,
    std::shared_ptr<async::Clock> clock = nullptr);

struct CatalogEntry {
  std::string bundle_id;
  std::string exe_path;
  std::string display_name;
};

// The installed-application catalogue's side: its generation and entries,
// and per account the generation last written.
struct CatalogPersistence {
  async::Mutex mutex;
  std::uint64_t generation = 0;
  std::shared_ptr<const std::vector<CatalogEntry>> entries = std::make_shared<std::vector<CatalogEntry>>();
  std::map<std::string, std::uint64_t> written;  // account key -> generation
};

// Writes the current catalogue once per generation and account; the ids it
// wrote, ascending.
boost::asio::awaitable<std::expected<std::vector<std::string>, FocusDbError>> persist_catalog_profiles(
    const sorvane::db::Pool& pool, CatalogPersistence& state, std::string account_key,
    std::shared_ptr<async::Clock> clock = nullptr);

}  // namespace sorvane::focus::db
