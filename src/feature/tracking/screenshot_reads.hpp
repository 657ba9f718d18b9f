#pragma once
// The pages' screenshot reads: the frames of a period, one frame as an
// image, and a copy saved where the user chooses. A frame is shown only when
// its index row names this device and its application was not hidden at the
// capture instant; frames without a row are first offered to the back-fill.
// File work runs under a lease on the storage, and a result is dropped when
// the account or the screenshot folder changed while it was produced.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/db/screenshot_index.hpp"
#include "feature/focus/model/command_error.hpp"
#include "feature/tracking/tracking_state.hpp"
#include "kernel/json/value.hpp"
#include "feature/tracking/desktop.hpp"

namespace sorvane::tracking {

using focus::CommandError;
using focus::db::ScreenshotIndexEntry;
using FocusSlot = focus::commands::FocusContextSource;
using FocusContext = std::shared_ptr<const focus::commands::FocusCommandContext>;

inline constexpr std::int64_t kMaxScreenshotListWindowMs = 172'800'000;

enum class ScreenshotVariant : std::uint8_t { viewer, preview };
constexpr auto json_form(json::Tag<ScreenshotVariant>) {
  using E = ScreenshotVariant;
  return json::unit_enum<E>("ScreenshotVariant", {{"viewer", E::viewer}, {"preview", E::preview}});
}

// The signed-in account's context and the lease of its storage.
struct ScreenshotReadContext {
  FocusContext focus;
  std::shared_ptr<TrackingSettingsStateImpl> state;
  ids::Uuid user;
  ids::Uuid device;
  focus_pipeline::ScreenshotStorageLease storage;
};

boost::asio::awaitable<std::expected<ScreenshotReadContext, CommandError>> screenshot_read_context(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking);

// Writes the missing rows of `instants` that exactly one application of this
// device was in use at, appending each row written to `entries`.
boost::asio::awaitable<std::expected<void, CommandError>> backfill_screenshot_index(
    const focus::commands::FocusCommandContext& ctx, const std::vector<std::int64_t>& instants,
    std::vector<ScreenshotIndexEntry>& entries);

// The frames of [from, to) that may be shown, ascending.
boost::asio::awaitable<std::expected<std::vector<ScreenshotIndexEntry>, CommandError>> list_visible_screenshots(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking, std::uint64_t from_ms,
    std::uint64_t to_ms);

// The frame's bytes; none when it may not be shown or has no file.
boost::asio::awaitable<std::expected<std::optional<std::vector<std::uint8_t>>, CommandError>> read_visible_screenshot(
    FocusSlot& slot, const ScreenshotReadContext& rc, std::int64_t taken_at_ms, ScreenshotVariant variant);

// The copy: the save dialog's request in the interface language, then the
// full image written to the chosen path. None: the user cancelled.
boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> export_screenshot_copy(
    FocusSlot& slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::shared_ptr<platform::dialogs::Dialogs> dialogs, std::uint64_t taken_at_ms, std::string default_file_name);

// The commands; failures reach the page as {"code","message"}.
template <class T>
using FocusReply = boost::asio::awaitable<std::expected<T, json::Value>>;

FocusReply<std::vector<ScreenshotIndexEntry>> focus_list_screenshots(
    std::shared_ptr<FocusSlot> slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::uint64_t from_ms, std::uint64_t to_ms);
FocusReply<std::optional<std::string>> focus_get_screenshot(
    std::shared_ptr<FocusSlot> slot, std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking,
    std::uint64_t taken_at_ms, ScreenshotVariant variant);
FocusReply<std::optional<std::string>> focus_export_screenshot_copy(
    std::shared_ptr<TrackingDesktop> desktop, std::shared_ptr<FocusSlot> slot,
    std::shared_ptr<focus_pipeline::TrackingSettingsState> tracking, std::uint64_t taken_at_ms,
    std::string default_file_name);

}  // namespace sorvane::tracking
