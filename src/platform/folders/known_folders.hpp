#pragma once

#include "kernel/ids/uuid.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::platform {

// The spelling of the application identifier that names our folders and the
// credential entry. A setting, not a literal scattered through the code.
inline constexpr std::string_view kAppIdentifier = "com.sorvane.app";

// The folders the desktop platform calls "roaming application data",
// "local application data" and the user's configuration folder. On this
// platform they map to XDG folders; each can be overridden by the
// environment ("SORVANE_ROAMING_APPDATA", "SORVANE_LOCAL_APPDATA",
// "SORVANE_CONFIG_HOME") and, in tests, by constructing the value directly.
struct KnownFolders {
  std::optional<std::filesystem::path> roaming_app_data;
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::filesystem::path> user_config;

  // Looks the folders up in the given environment (std::getenv by default).
  static KnownFolders from_environment(
      const std::function<const char*(const char*)>& getenv_fn = nullptr);

  // Builds all three under one root, as tests do.
  static KnownFolders under(const std::filesystem::path& root);

  // Application folders: the base folder joined with the application
  // identifier; nothing when the base cannot be resolved. No folder is created.
  std::optional<std::filesystem::path> roaming_app_dir() const;
  std::optional<std::filesystem::path> local_app_dir() const;
};

// One user's data folder: the local application folder, "users", then the
// id as lower-case hyphenated text; nothing when the local folder is
// unknown. Creates nothing.
std::optional<std::filesystem::path> user_data_dir(const KnownFolders& folders, const ids::Uuid& user_id);

}  // namespace sorvane::platform
