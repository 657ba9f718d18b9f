#pragma once
// Emptying a screenshot folder in two steps: a preview keeps what it saw
// under a single-use token for a minute; the execution deletes only when the
// folder still looks exactly the same.

#include "feature/tracking/settings_view.hpp"
#include "feature/tracking/tracking_state.hpp"
#include "kernel/async/blocking.hpp"

namespace sorvane::tracking {

inline constexpr std::uint64_t kClearPlanLifetimeMs = 60'000;
// Live plans kept at most; a new preview drops the one expiring first.
inline constexpr std::size_t kMaxClearPlans = 16;

struct ScreenshotClearPreview {
  std::string token;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t unknown_entry_count = 0;
  std::uint64_t expires_at_ms = 0;
};

struct ScreenshotClearOutcome {
  std::uint64_t deleted_files = 0;
  std::uint64_t freed_bytes = 0;
  std::uint64_t skipped_entries = 0;
};

constexpr auto json_form(json::Tag<ScreenshotClearPreview>) {
  using T = ScreenshotClearPreview;
  return json::record<T>("struct ScreenshotClearPreview", json::field<&T::token>("token"),
                         json::field<&T::file_count>("file_count"), json::field<&T::total_bytes>("total_bytes"),
                         json::field<&T::unknown_entry_count>("unknown_entry_count"),
                         json::field<&T::expires_at_ms>("expires_at_ms"));
}
constexpr auto json_form(json::Tag<ScreenshotClearOutcome>) {
  using T = ScreenshotClearOutcome;
  return json::record<T>("struct ScreenshotClearOutcome", json::field<&T::deleted_files>("deleted_files"),
                         json::field<&T::freed_bytes>("freed_bytes"),
                         json::field<&T::skipped_entries>("skipped_entries"));
}

bool screenshot_roots_contain(const std::vector<ManagedRoot>& roots, const ManagedRoot& root);

// Blocking: scans the root and stores a plan under a new token.
Result<ScreenshotClearPreview> prepare_screenshot_clear(TrackingSettingsStateImpl& state, const ManagedRoot& root,
                                                        ScreenshotClearPlanKind kind, std::uint64_t now_ms);
// The previous location the page names by its listed text.
Result<ScreenshotClearPreview> prepare_previous_screenshot_clear(TrackingSettingsStateImpl& state,
                                                                 const ManagedRoot& current,
                                                                 const std::string& directory, std::uint64_t now_ms);
Result<ScreenshotClearPlan> take_screenshot_clear_plan(TrackingSettingsStateImpl& state, const std::string& token,
                                                       ScreenshotClearPlanKind kind, std::uint64_t now_ms);
Result<ScreenshotClearPlan> take_current_screenshot_clear_plan(TrackingSettingsStateImpl& state,
                                                               const std::string& token,
                                                               const ManagedRoot& current, std::uint64_t now_ms);
Result<void> check_previous_clear_root(const TrackingSettingsStateImpl& state, const ManagedRoot& plan_root,
                                       const ManagedRoot& current);
// Blocking; the caller holds the clear flag and the storage exclusively.
Result<ScreenshotClearOutcome> execute_screenshot_clear(TrackingSettingsStateImpl& state,
                                                        const ScreenshotClearPlan& plan);
Result<ScreenshotClearOutcome> execute_previous_screenshot_clear(TrackingSettingsStateImpl& state,
                                                                 const ScreenshotClearPlan& plan);
void forget_previous_screenshot_root(TrackingSettingsStateImpl& state, const ManagedRoot& root);

// One clear at a time, under the storage held exclusively; the flag and the
// hold go whatever happens. A clear of the current root raises the revision.
boost::asio::awaitable<Result<ScreenshotClearOutcome>> run_screenshot_clear(
    std::shared_ptr<TrackingSettingsStateImpl> state, ScreenshotClearPlan plan, async::BlockingPool blocking);

// Blocking: the settings and what the current root holds.
Result<TrackingSettingsView> load_tracking_settings_view(TrackingSettingsStateImpl& state,
                                                         const std::filesystem::path& app_data,
                                                         const ManagedRoot& current);

}  // namespace sorvane::tracking
