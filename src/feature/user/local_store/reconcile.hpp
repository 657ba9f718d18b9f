#pragma once
// The two account-level settings (the focus-app limit and whether room
// interactions are received) brought in line with the service's account
// preferences, with two one-time jobs on the way: a local "off" of room
// interactions that never reached the service is sent first, and an
// account whose whitelist is empty everywhere gets the service's stored one.
//
// The session's preference loop runs it when due (at the first tick, then
// 600 s after a success, 120 s after a failure); "user_get_preferences"
// runs it when asked to refresh the focus capacity.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "feature/user/preferences/session.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::user {

// Whether the cached preferences changed (or a local room-interactions
// change was pending), or the first failure's text.
Awaitable<std::expected<bool, std::string>> reconcile_account_preferences(PreferencesSession s,
                                                                          std::string access_token);

// Sends receive_room_interactions alone; the effective value, or the call's
// failure as it came.
Awaitable<std::expected<bool, transport::TransportError>> update_account_preferences(
    std::shared_ptr<const transport::HttpAuthTransport> transport, std::string access_token, bool value);

// ---- The steps, each on its own --------------------------------------------

// Whether the local "off" must be sent now.
Awaitable<std::expected<bool, std::string>> reconcile_room_interactions(PreferencesSession s,
                                                                        UserPreferences snapshot);
Awaitable<std::expected<bool, std::string>> focus_app_backfill_needed(PreferencesSession s);

struct AccountValues {
  std::uint32_t limit = 4;  // clamped to 4..8
  bool room = true;
  std::optional<std::vector<std::string>> stored;  // the stored whitelist, when the reply had one
};
// "empty account preferences response" without preferences or with limit 0.
Awaitable<std::expected<AccountValues, std::string>> fetch_account_preferences(
    std::shared_ptr<const transport::HttpAuthTransport> transport, std::string access_token, bool include_stored);
// The limit (and the room switch when given) into the cached record and the
// row (which keeps its flag); whether anything changed.
Awaitable<std::expected<bool, std::string>> apply_account_preferences(PreferencesSession s, std::uint32_t limit,
                                                                      std::optional<bool> room);
Awaitable<std::expected<bool, std::string>> backfill_focus_app_whitelist(PreferencesSession s,
                                                                         std::vector<std::string> stored);

}  // namespace sorvane::user
