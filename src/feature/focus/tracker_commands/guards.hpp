#pragma once
// Process-wide gates and session guards of the focus commands: the spacing
// of document-path lookups per automation identifier, and the checks that
// bind a request to the account session signed in now.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "feature/focus/engine/policy.hpp"
#include "feature/focus/model/command_error.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

// ---- Document path lookups: one at a time per identifier, 5 s apart ----

class DocPathGate;
// The right to run one lookup; ends it when destroyed.
class DocPathPass {
 public:
  DocPathPass(DocPathPass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(std::move(other.id_)) {}
  DocPathPass& operator=(DocPathPass&&) = delete;
  ~DocPathPass();

 private:
  friend class DocPathGate;
  DocPathPass(DocPathGate* gate, std::string id) : gate_(gate), id_(std::move(id)) {}
  DocPathGate* gate_;
  std::string id_;
};

class DocPathGate {
 public:
  explicit DocPathGate(async::Clock& clock) : clock_(clock) {}
  std::optional<DocPathPass> try_begin(const std::string& identifier);

 private:
  friend class DocPathPass;
  struct Entry {
    std::optional<async::Clock::Instant> last_start;
    bool in_flight = false;
  };
  void end(const std::string& identifier);
  async::Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};
// "Photoshop.Application" or "AutoCAD.Application" by the executable path;
// none for others.
std::optional<std::string> automation_identifier(std::string_view executable_path);

// ---- Session guards over the tracking settings ----

struct LoadedTrackingSettings {
  std::filesystem::path app_data_dir;
  ids::Uuid user_id;
  ids::Uuid session_id;
  std::uint64_t generation = 0;  // of the session's screenshot storage
};

// The part of the tracking settings state the guards read; the tracking
// feature's own state takes its place when it lands.
class TrackingSettingsView {
 public:
  void load(LoadedTrackingSettings settings);
  void clear();
  void end_session() { session_ended_.store(true); }
  std::optional<LoadedTrackingSettings> copy() const;
  bool session_ended() const { return session_ended_.load(); }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<LoadedTrackingSettings> settings_;
  std::atomic<bool> session_ended_{false};
};

// Equal as paths: the same bytes, or the same components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

std::expected<LoadedTrackingSettings, CommandError> tracking_settings_for_session(
    const TrackingSettingsView& state, const ids::Uuid& user_id, const ids::Uuid& session_id,
    const std::filesystem::path& app_data_dir);

struct ScreenshotSession {
  ids::Uuid user_id;
  std::uint64_t generation = 0;
  bool operator==(const ScreenshotSession&) const = default;
};
std::expected<ScreenshotSession, CommandError> current_screenshot_session(const TrackingSettingsView& state);

// The screenshot root of the current session when it is `root`.
std::expected<std::filesystem::path, CommandError> screenshot_root_matches(const std::filesystem::path& current_root,
                                                                           const std::filesystem::path& root);

// The per-application lists of the tracking configuration, normalised.
ListPair document_app_lists(const TextList& enabled, const TextList& disabled);
ListPair window_title_app_lists(const TextList& on, const TextList& off);

enum class LocalBackupFailure : std::uint8_t { cancelled, other };
CommandError cmd_error_local_backup(LocalBackupFailure failure);

}  // namespace sorvane::focus
