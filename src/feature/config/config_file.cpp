#include "feature/config/config_file.hpp"

#include "feature/config/file_read.hpp"
#include "kernel/fs/atomic_write.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/text/utf8.hpp"
#include "kernel/ui_language/ui_language.hpp"
#include "platform/folders/known_folders.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvane::config {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::config";
constexpr std::string_view kDamagedInfix = ".damaged-";

std::string thirteen_digits(std::int64_t ms) {
  std::string digits = std::to_string(std::max<std::int64_t>(ms, 0));
  if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
  return digits;
}

// The configuration of the bytes, or why they cannot be used.
std::expected<AppConfig, Damage> config_of(const std::string& bytes) {
  if (!text::is_utf8(bytes)) return std::unexpected(Damage{"the file is not UTF-8 text"});
  return read_app_config(bytes);
}

ConfigError io_error(std::string message) { return ConfigError{ConfigError::Kind::io, std::move(message)}; }

}  // namespace

std::optional<std::filesystem::path> config_file_path(const platform::KnownFolders& folders) {
  auto dir = folders.local_app_dir();
  if (!dir) return std::nullopt;
  return *dir / kConfigFileName;
}

ConfigFile::ConfigFile(std::optional<std::filesystem::path> path, std::shared_ptr<const async::Clock> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

void ConfigFile::warn_once(const std::string& content_key, std::string_view reason) const {
  {
    std::lock_guard lock(warned_mutex_);
    if (!warned_.insert(content_key).second) return;
  }
  SLOG_WARN(kTarget, "config.toml 无法使用，按默认配置读取", {"reason", reason});
}

LoadOutcome ConfigFile::load() const {
  if (!path_) return {};
  auto bytes = read_whole_file(*path_);
  if (!bytes) {
    if (is_missing(bytes.error())) return {};
    std::string reason = "the file cannot be read: " + bytes.error().message();
    warn_once(reason, reason);
    return {AppConfig{}, FileState::damaged, std::move(reason)};
  }
  auto config = config_of(*bytes);
  if (!config) {
    warn_once(text::sha256_hex(*bytes), config.error().reason);
    return {AppConfig{}, FileState::damaged, std::move(config.error().reason)};
  }
  return {std::move(*config), FileState::fine, {}};
}

std::expected<void, ConfigError> ConfigFile::keep_damaged_copy(const std::string& bytes) {
  const std::filesystem::path folder = path_->parent_path();
  const std::string prefix = path_->filename().string() + std::string(kDamagedInfix);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall_now().time_since_epoch()).count();
  std::filesystem::path copy = folder / (prefix + thirteen_digits(ms));
  std::error_code ec;
  while (std::filesystem::exists(copy, ec)) copy = folder / (prefix + thirteen_digits(++ms));
  if (auto written = fs::write_file_atomically(copy, bytes); !written) {
    return std::unexpected(io_error("保存损坏的 config.toml 副本失败：" + written.error().text()));
  }
  SLOG_WARN(kTarget, "config.toml 已损坏，原内容已另存，再写入新配置", {"copy", copy.filename().string()});
  // The two newest copies stay; the name holds the time.
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) copies.push_back(std::move(name));
  }
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (std::size_t i = 2; i < copies.size(); ++i) std::filesystem::remove(folder / copies[i], ec);
  return {};
}

std::expected<AppConfig, ConfigError> ConfigFile::update(const std::function<void(AppConfig&)>& change) {
  if (!path_) return std::unexpected(ConfigError{ConfigError::Kind::not_found, "home dir 不可解析"});
  std::lock_guard lock(lock_);
  AppConfig config;
  auto bytes = read_whole_file(*path_);
  if (bytes) {
    auto read = config_of(*bytes);
    if (read) {
      config = std::move(*read);
    } else {
      // What the user set stays in the copy before the file is replaced.
      warn_once(text::sha256_hex(*bytes), read.error().reason);
      if (auto kept = keep_damaged_copy(*bytes); !kept) return std::unexpected(std::move(kept.error()));
    }
  } else if (!is_missing(bytes.error())) {
    return std::unexpected(io_error("config.toml 无法读取：" + bytes.error().message()));
  }
  change(config);
  std::error_code ec;
  std::filesystem::create_directories(path_->parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec.message()));
  auto text = serialize_app_config(config);
  if (!text) return std::unexpected(ConfigError{ConfigError::Kind::invalid_data, std::move(text.error())});
  if (auto written = fs::write_file_atomically(*path_, *text); !written) {
    return std::unexpected(io_error(written.error().text()));
  }
  return config;
}

std::expected<AppConfig, ConfigError> ConfigFile::update_appearance_skin(const std::string& skin_id) {
  return update([&](AppConfig& c) { c.appearance.skin_id = skin_id; });
}

std::expected<AppConfig, ConfigError> ConfigFile::save_tracking_config(const TrackingConfig& tracking) {
  return update([&](AppConfig& c) { c.tracking = tracking; });
}

std::expected<std::pair<AppConfig, std::vector<std::string>>, ConfigError> ConfigFile::toggle_floatpin(
    const std::string& key, const std::string& id) {
  std::vector<std::string> after;
  auto updated = update([&](AppConfig& c) {
    std::vector<std::string>& list = c.floatpins[key];
    auto found = std::find(list.begin(), list.end(), id);
    if (found != list.end()) {
      list.erase(found);
    } else {
      list.push_back(id);
    }
    after = list;
    if (list.empty()) c.floatpins.erase(key);
  });
  if (!updated) return std::unexpected(std::move(updated.error()));
  return std::pair{std::move(*updated), std::move(after)};
}

std::expected<AppConfig, ConfigError> ConfigFile::set_appearance_locale(const std::string& locale) {
  return update([&](AppConfig& c) { c.appearance.locale = locale; });
}

std::expected<AppConfig, ConfigError> ConfigFile::set_appearance_opacity(double opacity) {
  const double stored = std::isnan(opacity) ? 0.2 : std::clamp(opacity, 0.2, 1.0);
  return update([&](AppConfig& c) { c.appearance.opacity = stored; });
}

void install_ui_language_source(std::shared_ptr<const ConfigFile> file) {
  ui_language::set_ui_language_sources(
      {.locale = [file = std::move(file)] { return file->load_appearance_config().locale; }, .os_language = {}});
}

}  // namespace sorvane::config
