#pragma once
// The account's managed screenshot folder: its two layouts, the ownership
// marker that proves it, and the checks made before any work inside it.
// Every operation is blocking file-system work; callers run it on the
// blocking pool. Links are refused at every level that is checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/focus_pipeline/tracking_state.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::tracking {

using Error = cmd_ctx::CmdError;
template <class T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kMarkerName = ".sorvane-screenshots-owner.json";
inline constexpr std::string_view kCustomContainer = "Sorvane Screenshots";
// A marker is a few hundred bytes; anything larger is not ours.
inline constexpr std::size_t kMaxMarkerBytes = 4096;

struct ManagedRoot {
  std::filesystem::path path;
  std::filesystem::path canonical_path;
  std::string root_id;
  ids::Uuid user_id;
  ids::Uuid device_id;
};

// Paths equal component by component (separators and "." do not count).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// All five fields.
bool same_root(const ManagedRoot& a, const ManagedRoot& b);
// Everything but `path`.
bool same_root_identity(const ManagedRoot& a, const ManagedRoot& b);

// The form the focus pipeline keeps: the root id and the marker's name.
focus_pipeline::ManagedScreenshotRoot pipeline_root(const ManagedRoot& root);

struct RootSentinel {
  std::uint32_t version = 0;
  ids::Uuid user_id;
  ids::Uuid device_id;
  std::string root_id;
};

// "storage_error" with "<context>: <what>".
Error storage_error(std::string_view context, std::string_view what);
Error storage_error_from_io(std::string_view context, const std::error_code& ec);

// The marker's JSON: an object (members in any order, unknown ones skipped,
// none repeated or missing) or the array of the four values.
Result<RootSentinel> parse_root_sentinel(std::string_view text);
std::string serialize_root_sentinel(const RootSentinel& sentinel);

Result<void> require_plain_directory(const std::filesystem::path& path, std::string_view label);
Result<RootSentinel> read_root_sentinel(const std::filesystem::path& root);
Result<RootSentinel> check_sentinel_owner(RootSentinel sentinel, const ids::Uuid& user, const ids::Uuid& device);
// Writes a marker when there is none (never over another one).
Result<ManagedRoot> claim_screenshot_root(const std::filesystem::path& root, const ids::Uuid& user,
                                          const ids::Uuid& device);

// app data / "users" / user / "screenshots"; no file-system access.
std::filesystem::path default_screenshot_root(const std::filesystem::path& app_data, const ids::Uuid& user);
Result<ManagedRoot> prepare_default_screenshot_root(const std::filesystem::path& app_data, const ids::Uuid& user,
                                                    const ids::Uuid& device, const std::filesystem::path& requested);
// ... / "Sorvane Screenshots" / user, exactly.
bool is_custom_root_layout(const std::filesystem::path& path, const ids::Uuid& user);
// Where the custom root is kept for a picked folder: the picked folder, or
// its parent or grandparent when it already names our container (letter case
// ignored); none when it lies inside the application-data folder.
std::optional<std::filesystem::path> normalize_custom_location(const std::filesystem::path& app_data,
                                                               const ids::Uuid& user,
                                                               const std::filesystem::path& picked);
// location / "Sorvane Screenshots" / user, created when needed and claimed
// when it holds nothing else, then checked for writing.
Result<ManagedRoot> adopt_custom_screenshot_root(const std::filesystem::path& location, const ids::Uuid& user,
                                                 const ids::Uuid& device);
// Creates, writes, flushes and removes a probe file in the folder.
Result<void> probe_writable(const std::filesystem::path& folder);
// Opens a root already claimed; writes nothing.
Result<ManagedRoot> open_screenshot_root(const std::filesystem::path& app_data, const std::filesystem::path& root,
                                         const ids::Uuid& user, const ids::Uuid& device);
// The root is still the plain folder it was opened as, with its marker.
Result<void> reverify_screenshot_root(const ManagedRoot& root);
// One "%Y-%m-%d" folder directly inside the root, a plain directory.
Result<void> check_date_directory(const ManagedRoot& root, std::string_view name);
bool is_date_folder_name(std::string_view name);

// Yes unless it can show there is no screenshot in any date folder.
bool root_has_screenshots(const ManagedRoot& root);
// Removes a custom root holding nothing but its marker; whether it went.
Result<bool> retire_custom_root(const ManagedRoot& root);

enum class ScreenshotFileKind : std::uint8_t { image, thumbnail };
std::optional<std::pair<std::uint64_t, ScreenshotFileKind>> parse_screenshot_file_name(std::string_view name);

}  // namespace sorvane::tracking
