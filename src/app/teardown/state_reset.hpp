#pragma once
// The two composite resets of the per-account state: the tracking state's
// and the preferences cache's, each taking its inner locks while it holds
// its outer one.

#include <boost/asio/awaitable.hpp>

#include "app/focus_pipeline/preferences.hpp"
#include "app/focus_pipeline/tracking_state.hpp"

namespace sorvane::teardown {

// Retires the state (waiting until no capture holds a share of the storage
// gate), empties the storage and the collection, then lets go: the
// retirement lasts exactly as long as the reset.
boost::asio::awaitable<void> reset_tracking_for_logout(focus_pipeline::TrackingSettingsState& state);

boost::asio::awaitable<void> reset_preferences_for_logout(focus_pipeline::PreferencesCache& cache);

}  // namespace sorvane::teardown
