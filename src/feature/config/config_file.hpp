#pragma once
// The one "config.toml" of this device: where it lives, how it is read, and
// the save cycle that every change goes through under config_file_lock.

#include "feature/config/app_config.hpp"
#include "kernel/async/clock.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform {
struct KnownFolders;
}

namespace sorvane::config {

inline constexpr std::string_view kConfigFileName = "config.toml";

// The local application folder's "config.toml"; none when the folder is
// unknown.
std::optional<std::filesystem::path> config_file_path(const platform::KnownFolders& folders);

// A failed pass of the save cycle.
struct ConfigError {
  enum class Kind : std::uint8_t {
    not_found,     // no path: "home dir 不可解析"
    invalid_data,  // the writer refused the configuration
    io,            // the folder, the read, the copy or the replacement failed
  };
  Kind kind = Kind::io;
  std::string message;
};

enum class FileState : std::uint8_t { missing, fine, damaged };

// What a load found.
struct LoadOutcome {
  AppConfig config;  // the defaults unless the file is fine
  FileState state = FileState::missing;
  std::string reason;  // why it is damaged; never its content
};

class ConfigFile {
 public:
  // `clock` dates the copies of a damaged file (its wall time).
  ConfigFile(std::optional<std::filesystem::path> path, std::shared_ptr<const async::Clock> clock);
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Reads the whole file anew; takes no lock. A damaged or unreadable file
  // gives the defaults and one warning per distinct content, naming why.
  LoadOutcome load() const;
  AppConfig load_app_config() const { return load().config; }
  AppearanceConfig load_appearance_config() const { return load().config.appearance; }

  // One pass of the save cycle: under config_file_lock, load, change, write
  // the whole file atomically. A damaged file is first copied byte for byte
  // to "config.toml.damaged-<13-digit ms>" (the two newest copies kept); a
  // file that exists but cannot be read is never written over. Blocking:
  // tasks run it on the blocking pool.
  std::expected<AppConfig, ConfigError> update(const std::function<void(AppConfig&)>& change);

  // The passes.
  std::expected<AppConfig, ConfigError> update_appearance_skin(const std::string& skin_id);
  std::expected<AppConfig, ConfigError> save_tracking_config(const TrackingConfig& tracking);
  // Appends the id to the key's list, or removes it when present; an
  // emptied list removes the key. Gives the key's list afterwards.
  std::expected<std::pair<AppConfig, std::vector<std::string>>, ConfigError> toggle_floatpin(const std::string& key,
                                                                                             const std::string& id);
  // Stored as given.
  std::expected<AppConfig, ConfigError> set_appearance_locale(const std::string& locale);
  // Clamped into 0.2 to 1.0; not a number stores 0.2.
  std::expected<AppConfig, ConfigError> set_appearance_opacity(double opacity);

 private:
  void warn_once(const std::string& content_key, std::string_view reason) const;
  std::expected<void, ConfigError> keep_damaged_copy(const std::string& bytes);

  std::optional<std::filesystem::path> path_;
  std::shared_ptr<const async::Clock> clock_;
  std::mutex lock_;  // config_file_lock
  mutable std::mutex warned_mutex_;
  mutable std::set<std::string> warned_;  // digests of the damaged contents already reported
};

// Makes resolve_ui_language() follow the appearance locale of `file`.
void install_ui_language_source(std::shared_ptr<const ConfigFile> file);

}  // namespace sorvane::config
