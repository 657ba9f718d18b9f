#pragma once
// Filling the preferences cache after sign-in: first from the account
// database (so every reader sees the user's values at once, also without the
// service), then from the service, whose values are written back to the
// local rows where those hold no unsent change. The two pulls run again
// every 30 seconds in a loop of the signed-in session.
//
// The post-login assembly runs, in this order:
//   load_local_preferences_at_sign_in       (tables, local rows, groups)
//   ... its other work ...
//   refresh_preferences_at_sign_in          (mirror, the two pulls, write-back)
// and starts the session's loops over refresh_round (every 30 s) and the
// reconcile and sync of local_store/reconcile.hpp and preferences/sync.hpp.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/user/preferences/session.hpp"
#include "feature/user/preferences_error.hpp"

namespace sorvane::user {

// GetPreferences into the cached record, holding user_preferences_writer
// for the store. A local row with an unsent change, or a record stored
// while the request was out, keeps the cached values (reported as
// overtaken).
Awaitable<std::expected<PullOutcome, PreferencesRefreshError>> refresh_from_server(
    PreferencesSession s, std::optional<std::string> access_token);

// ListAppSettings into the cached settings and intervals, guarded by the
// state's revision. `kept`: the rows with an unsent change (dirty_app_settings).
Awaitable<std::expected<PullOutcome, PreferencesRefreshError>> refresh_app_settings(
    PreferencesCache& cache, std::shared_ptr<const transport::HttpAuthTransport> transport,
    SessionCommitGate gate, std::optional<std::string> access_token, AppSettingsMap kept);
Awaitable<std::expected<PullOutcome, PreferencesRefreshError>> refresh_app_settings(
    PreferencesSession s, std::optional<std::string> access_token, AppSettingsMap kept);

// The tables, the stored preferences (or the defaults), settings and hidden
// intervals published, then the stored groups. Fails with the assembly's
// texts ("初始化本地偏好表失败: ...", "读取本地偏好失败: ...", ...).
Awaitable<std::expected<void, std::string>> load_local_preferences_at_sign_in(PreferencesSession s);

// The mirror, then (with a token) GetPreferences and ListAppSettings and
// their write-back. Fail-closed for hidden intervals: without a mirror and
// without a fresh list it fails. A pull overtaken by a local write is
// tried again.
Awaitable<std::expected<void, std::string>> refresh_preferences_at_sign_in(PreferencesSession s,
                                                                          std::optional<std::string> access_token);

// One tick of the periodic refresh: the preferences pull and its
// write-back, then the settings pull and its write-back under
// hidden_intervals_writer. Failures are logged; says whether the settings
// or the mirror changed ("appsettings:changed" is then due).
Awaitable<bool> refresh_round(PreferencesSession s, std::string access_token);

// Publishes the stored groups into the cache's index through the gate:
// "session changed", or the database error's text.
Awaitable<std::expected<void, std::string>> publish_local_app_groups(PreferencesSession s);

}  // namespace sorvane::user
