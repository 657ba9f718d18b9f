#pragma once
// Reading one screenshot and listing the screenshots of a range across the
// current root and the previous ones still read. The current root's failure
// fails the lookup; a previous root's is logged and skipped. Blocking: the
// caller holds a lease for the binding it passes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/tracking/tracking_state.hpp"

namespace date {
class time_zone;
}

namespace sorvane::tracking {

inline constexpr std::uint64_t kMaxScreenshotImageBytes = 2u << 20;
inline constexpr std::uint64_t kMaxScreenshotThumbBytes = 128u << 10;

// Every date that can hold the local date of an instant of [from, to) in
// some time zone.
std::vector<std::string> screenshot_date_window(std::int64_t from_ms, std::int64_t to_ms);
// The local date, the UTC date, then the rest of the instant's window.
std::vector<std::string> screenshot_dates_for_instant(std::int64_t ms, const date::time_zone* zone = nullptr);
// The date folder when it is a plain folder inside the root; none when absent.
Result<std::optional<std::filesystem::path>> resolve_screenshot_date_folder(const ManagedRoot& root,
                                                                            std::string_view date);
Result<std::optional<std::vector<std::uint8_t>>> read_screenshot_in_root(const ManagedRoot& root, std::int64_t ms,
                                                                         bool thumbnail,
                                                                         const date::time_zone* zone = nullptr);
Result<std::vector<std::uint64_t>> list_screenshots_in_root(const ManagedRoot& root, std::int64_t from_ms,
                                                            std::int64_t to_ms);

Result<std::optional<std::vector<std::uint8_t>>> find_screenshot_across_roots(
    const TrackingSettingsStateImpl& state, const focus_pipeline::ScreenshotStorageLease& binding, std::int64_t ms,
    bool thumbnail, const date::time_zone* zone = nullptr);
Result<std::vector<std::uint64_t>> list_screenshots_across_roots(
    const TrackingSettingsStateImpl& state, const focus_pipeline::ScreenshotStorageLease& binding,
    std::int64_t from_ms, std::int64_t to_ms);

}  // namespace sorvane::tracking
