#pragma once
// Local-first synchronisation of the account's preferences: every row with
// an unsent change (the preferences, the pinned rooms, the groups, each
// application's setting) goes to the service and is written clean from its
// answer; then the service's values come into every row without one, and
// the cache and the hidden-interval mirror follow.
//
// One record never blocks the others: a record the service refuses, or
// whose answer cannot be stored, stays dirty and untouched (logged as
// "preferences sync: record kept dirty"), the run goes on and ends with the
// first such text. An unreachable service ends the run at once. A row whose
// JSON cannot be read is not pushed; a clean one is replaced by the
// service's value, a dirty one left alone.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "feature/user/preferences/session.hpp"

namespace sorvane::user {

// Whether the per-application settings changed, or the run's error text.
Awaitable<std::expected<bool, std::string>> sync_local_first_preferences(PreferencesSession s,
                                                                         std::string access_token);

// Whether a failed call means the service cannot be reached now (a network
// failure or "unavailable"), as opposed to a refusal or an unreadable reply.
bool service_unreachable(const transport::TransportError& error);

}  // namespace sorvane::user
