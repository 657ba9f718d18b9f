#pragma once
// What the focus pipeline and the logout teardown use of the device's
// tracking state: the screenshot settings, its status flags, the session's
// managed screenshot storage with its gate, and the operations over them.
// The tracking feature owns the state and registers it as this interface.

#include <boost/asio/awaitable.hpp>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/cmd_ctx/cmd_error.hpp"

namespace sorvane::focus_pipeline {

// "screenshot_filter_mode"; a value other than the three allows nothing.
enum class ScreenshotFilterMode : std::uint8_t { Blacklist, Whitelist, Global, Other };

struct TrackingSettings {
  bool screenshot_enabled = false;
  std::uint32_t screenshot_consent_version = 0;
  ScreenshotFilterMode screenshot_filter_mode = ScreenshotFilterMode::Blacklist;
  std::vector<std::string> screenshot_blacklist;
  std::vector<std::string> screenshot_whitelist;
};

using SessionKey = std::array<std::uint8_t, 16>;

// The account's managed screenshot folder and its ownership marker.
struct ManagedScreenshotRoot {
  std::filesystem::path path;
  std::filesystem::path canonical_path;
  std::string marker_identity;
  std::string marker_name;

  // Same path or same canonical path, same marker identity and name.
  friend bool operator==(const ManagedScreenshotRoot& a, const ManagedScreenshotRoot& b) {
    return (a.path == b.path || a.canonical_path == b.canonical_path) && a.marker_identity == b.marker_identity &&
           a.marker_name == b.marker_name;
  }
};

// A copy of the session's storage and its identity, handed to one capture.
struct ScreenshotStorageLease {
  ManagedScreenshotRoot root;
  SessionKey session_key{};
  std::uint64_t generation = 0;
  std::uint64_t session_identity = 0;
};

// The storage as it stands, read under its lock.
struct ScreenshotStorageView {
  const std::optional<ManagedScreenshotRoot>& root;
  SessionKey session_key;
  std::uint64_t generation;
  std::uint64_t session_identity;
};

// Releases what it holds when destroyed: a share of the storage gate, or
// the teardown's retirement (the gate held exclusively and the retired
// marker raised).
class TrackingHold {
 public:
  TrackingHold() = default;
  explicit TrackingHold(std::function<void()> release) : release_(std::move(release)) {}
  TrackingHold(TrackingHold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  TrackingHold& operator=(TrackingHold&& other) noexcept {
    if (this != &other) {
      reset();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ~TrackingHold() { reset(); }
  void reset() {
    if (auto r = std::exchange(release_, nullptr)) r();
  }

 private:
  std::function<void()> release_;
};

class TrackingSettingsState {
 public:
  virtual ~TrackingSettingsState() = default;

  // The settings as they stand (its blocking read lock, never awaited).
  virtual TrackingSettings settings() const = 0;
  // Read without a lock.
  virtual bool shutting_down() const = 0;
  virtual bool clear_in_progress() const = 0;
  virtual std::uint64_t retired() const = 0;

  // The lease of this session's storage, or "session_changed" /
  // "screenshot_clear_in_progress".
  virtual std::expected<ScreenshotStorageLease, cmd_ctx::CmdError> screenshot_storage_for_session(
      const SessionKey& session_key, std::uint64_t generation) const = 0;
  // Waits for a share of the storage gate and checks the lease again; the
  // share is held until the returned hold goes.
  virtual boost::asio::awaitable<std::expected<TrackingHold, cmd_ctx::CmdError>> lease_screenshot_storage(
      ScreenshotStorageLease lease) = 0;
  // Runs `check` on the storage under its blocking read lock.
  virtual std::expected<void, cmd_ctx::CmdError> with_storage(
      const std::function<std::expected<void, cmd_ctx::CmdError>(const ScreenshotStorageView&)>& check) const = 0;
  // Whether the root is still the plain folder it was, with its marker.
  virtual std::expected<void, cmd_ctx::CmdError> reverify_screenshot_root(const ManagedScreenshotRoot& root) const = 0;

  // The logout teardown's reset, in its order: retire (the gate taken
  // exclusively, then the retired marker raised, both until the hold goes),
  // then the storage emptied under its write lock (generation raised, the two
  // flag bytes zeroed, root and entries dropped), then the collection.
  virtual boost::asio::awaitable<TrackingHold> retire_tracking_session() = 0;
  virtual void reset_storage_for_logout() = 0;
  virtual void clear_collection() = 0;
};

}  // namespace sorvane::focus_pipeline
