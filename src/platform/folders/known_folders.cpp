#include "platform/folders/known_folders.hpp"

#include <cstdlib>

namespace sorvane::platform {
namespace {

std::optional<std::filesystem::path> non_empty(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // Relative values are ignored, as XDG asks: they would move with the
  // working directory.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

KnownFolders KnownFolders::from_environment(
    const std::function<const char*(const char*)>& getenv_fn) {
  auto get = [&](const char* name) -> const char* {
    return getenv_fn ? getenv_fn(name) : std::getenv(name);
  };
  auto home = non_empty(get("HOME"));
  auto pick = [&](const char* override_var, const char* xdg_var,
                  const char* home_relative) -> std::optional<std::filesystem::path> {
    if (auto p = non_empty(get(override_var))) return p;
    if (auto p = non_empty(get(xdg_var))) return p;
    if (home) return *home / home_relative;
    return std::nullopt;
  };
  KnownFolders folders;
  folders.roaming_app_data = pick("SORVANE_ROAMING_APPDATA", "XDG_DATA_HOME", ".local/share");
  folders.local_app_data = pick("SORVANE_LOCAL_APPDATA", "XDG_STATE_HOME", ".local/state");
  folders.user_config = pick("SORVANE_CONFIG_HOME", "XDG_CONFIG_HOME", ".config");
  return folders;
}

KnownFolders KnownFolders::under(const std::filesystem::path& root) {
  return KnownFolders{root / "roaming", root / "local", root / "config"};
}

std::optional<std::filesystem::path> KnownFolders::roaming_app_dir() const {
  if (!roaming_app_data) return std::nullopt;
  return *roaming_app_data / kAppIdentifier;
}

std::optional<std::filesystem::path> KnownFolders::local_app_dir() const {
  if (!local_app_data) return std::nullopt;
  return *local_app_data / kAppIdentifier;
}

std::optional<std::filesystem::path> user_data_dir(const KnownFolders& folders, const ids::Uuid& user_id) {
  auto dir = folders.local_app_dir();
  if (!dir) return std::nullopt;
  return *dir / "users" / user_id.to_string();
}

}  // namespace sorvane::platform
