#pragma once
// The three files of one user's settings: where they are, the exact text
// the program writes into "settings.toml", the error report, and reading
// them (a missing file is told apart from one that cannot be used).

#include "feature/settings_file/schema.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "platform/folders/known_folders.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::settings_file {

struct SettingsFilePaths {
  std::filesystem::path settings;  // "settings.toml"
  std::filesystem::path errors;    // "settings.errors.toml"
  std::filesystem::path exported;  // "settings.exported"
};

// "用户无效" (invalid_argument) when the id is not a UUID, "找不到数据目录"
// (internal) when the data folder is unknown. Creates nothing.
std::expected<SettingsFilePaths, cmd_ctx::CmdError> resolve_settings_file_paths(const platform::KnownFolders& folders,
                                                                                std::string_view user_id);

// "设置文件读写失败：" and the system's text.
cmd_ctx::CmdError settings_io_error(std::string_view system_text);

std::string render_settings_document(const SettingsValues& values, UiLanguage language);
std::string render_settings_errors(const std::vector<SettingsError>& entries, UiLanguage language);

// No entries: the report is removed (a missing one counts as removed).
std::expected<void, cmd_ctx::CmdError> write_settings_errors(const SettingsFilePaths& paths,
                                                             const std::vector<SettingsError>& entries,
                                                             UiLanguage language);

// Creates the folder when missing and replaces the file atomically.
std::expected<void, cmd_ctx::CmdError> write_settings_text(const std::filesystem::path& path, std::string_view text);

// One read of a settings file.
struct FileRead {
  enum class State : std::uint8_t { missing, text, not_utf8, unreadable };
  State state = State::missing;
  std::string bytes;  // text and not_utf8
  std::string hash;   // SHA-256 of the bytes; a fixed mark for unreadable; empty when missing
  bool present() const { return state != State::missing; }
};
FileRead read_settings_file(const std::filesystem::path& path);

// The valid values of "settings.exported", or none when it is missing, not
// text, or not TOML.
std::optional<SettingsValues> read_exported_settings(const SettingsFilePaths& paths, UiLanguage language);

// The report's message for a "settings.toml" that exists but is not text.
std::string_view not_utf8_message(UiLanguage language);

}  // namespace sorvane::settings_file
