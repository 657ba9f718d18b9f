#pragma once
// The account's local preference tables at sign-in: created, given a default
// preferences row on first use (never marked for upload), read, and
// published into the preferences cache for the session; and the writes of
// the service's values back into them.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/preferences.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::assembly {

// The row, none without one; a row that cannot be decoded is the error
// `undecodable` (the database's own failures are `database`).
struct LocalRowError {
  enum class Kind : std::uint8_t { database, undecodable };
  Kind kind = Kind::database;
  std::string text;
};
boost::asio::awaitable<std::expected<std::optional<UserPreferences>, LocalRowError>> load_local_user_preferences(
    const db::Pool& pool);
boost::asio::awaitable<db::Result<void>> save_local_user_preferences(const db::Pool& pool,
                                                                     const UserPreferences& preferences, bool dirty);
boost::asio::awaitable<db::Result<AppSettingsMap>> load_local_app_settings(const db::Pool& pool);
boost::asio::awaitable<db::Result<std::vector<BlacklistInterval>>> load_hidden_intervals(const db::Pool& pool);

// The service's preferences, unless the row carries an unsent change.
boost::asio::awaitable<db::Result<void>> store_server_user_preferences(const db::Pool& pool,
                                                                       const UserPreferences& preferences);
// The service's settings replace every row without an unsent change.
boost::asio::awaitable<db::Result<void>> store_server_app_settings(const db::Pool& pool,
                                                                   const AppSettingsMap& settings);

// The sign-in step; the assembly's failure text on failure.
boost::asio::awaitable<std::expected<void, std::string>> assemble_local_user_store(
    const db::Pool& pool, AccountPreferencesCache& cache, const session::SessionCommitGate& gate);

}  // namespace sorvane::assembly
