#include "app/teardown/state_reset.hpp"

namespace sorvane::teardown {

boost::asio::awaitable<void> reset_tracking_for_logout(focus_pipeline::TrackingSettingsState& state) {
  focus_pipeline::TrackingHold retired = co_await state.retire_tracking_session();
  state.reset_storage_for_logout();
  state.clear_collection();
}

boost::asio::awaitable<void> reset_preferences_for_logout(focus_pipeline::PreferencesCache& cache) {
  co_await cache.reset_preferences_and_app_settings();
  co_await cache.reset_hidden_intervals();
}

}  // namespace sorvane::teardown
