#pragma once
// Saving a copy of a stored screenshot where the user chose: the checks on
// the suggested name and the chosen path, and a crash-safe write (a
// temporary file beside the target, flushed, then renamed over it).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "feature/focus/model/command_error.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

// The suggested file name, trimmed; a ".jpg" or ".jpeg" name of at most 180
// characters that a file system takes.
std::expected<std::string, CommandError> check_default_screenshot_name(std::string_view name);

// The save dialog's answer (none: the user cancelled): a path, or a "file:"
// URL; anything else is "dialog_error".
std::expected<std::optional<std::filesystem::path>, CommandError> dialog_path(
    const std::optional<std::string>& answer);

// An absolute path that names a file.
std::expected<std::filesystem::path, CommandError> check_save_path(const std::filesystem::path& path);

// The target, links not followed, is missing or a file (not a link, not a
// folder).
std::expected<void, CommandError> check_save_target(const std::filesystem::path& target);

// Writes `bytes` to a temporary file in the target's folder and renames it
// over the target, all relative to the folder opened without following
// links, so the folder cannot be swapped for a link meanwhile. `fresh_id`
// names the temporary files (a random v4 UUID by default).
std::expected<void, CommandError> write_screenshot_copy(const std::filesystem::path& target,
                                                        std::span<const std::uint8_t> bytes,
                                                        const std::function<ids::Uuid()>& fresh_id = ids::new_uuid_v4);

}  // namespace sorvane::focus
