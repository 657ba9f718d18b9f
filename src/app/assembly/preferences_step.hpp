#pragma once
// Preferences, hidden intervals and application settings: brought up to date
// from the service at sign-in, and kept so by two periodic tasks. Fail-closed
// for the hidden intervals: without a list from the service or a local
// mirror, the sign-in is refused rather than showing history that should be
// hidden. Fail-open for the preferences.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/assembly/context.hpp"
#include "app/assembly/preferences.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::assembly {

boost::asio::awaitable<std::expected<void, std::string>> refresh_preferences_at_sign_in(
    const db::Pool& pool, AccountPreferencesCache& cache, AccountPreferencesCache::Transport transport,
    const std::optional<std::string>& access_token, const session::SessionCommitGate& gate);

struct PeriodicInputs {
  std::shared_ptr<const SessionContext> session;
  std::shared_ptr<AccountPreferencesCache> cache;
  AccountPreferencesCache::Transport transport;
  db::Pool pool;
  async::CancellationToken token;
};

// Every 30 s (missed ticks skipped; the first round 30 s after the start):
// the preferences and the application settings with the hidden intervals.
boost::asio::awaitable<void> run_periodic_app_settings_refresh(PeriodicInputs inputs);

// The account-level preferences at once, then 10 min after a success and
// 2 min after a failure; the local-first push on every 30 s tick.
boost::asio::awaitable<void> run_periodic_account_preferences_refresh(PeriodicInputs inputs);

}  // namespace sorvane::assembly
