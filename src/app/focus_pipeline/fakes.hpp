#pragma once
// In-memory stand-ins for the tracking state and the preferences cache,
// which their own features own: they keep what those states keep, behind the
// same kinds of locks, so that tests can hold a lock, set a flag or swap the
// storage while the code under test runs.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/focus_pipeline/preferences.hpp"
#include "app/focus_pipeline/tracking_state.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/text/ascii_case.hpp"

namespace sorvane::focus_pipeline::fakes {

inline constexpr std::string_view kSessionChangedText = "截图请求属于已结束的账号会话，已跳过";
inline constexpr std::string_view kClearInProgressText = "截图正在清理，请稍后重试";

class FakeTracking final : public TrackingSettingsState {
 public:
  // Settings and status, set by the test.
  void set_settings(TrackingSettings s) {
    std::unique_lock lock(settings_mutex_);
    settings_ = std::move(s);
  }
  std::atomic<bool> shutdown{false};
  std::atomic<bool> clearing{false};
  std::atomic<std::uint64_t> retired_marker{0};
  // What reverify_screenshot_root answers.
  std::function<std::expected<void, cmd_ctx::CmdError>(const ManagedScreenshotRoot&)> reverify =
      [](const ManagedScreenshotRoot&) { return std::expected<void, cmd_ctx::CmdError>{}; };
  async::RwLock gate;

  // A storage for the session, as the sign-in sets it up.
  void set_storage(ManagedScreenshotRoot root, SessionKey key, std::uint64_t generation) {
    std::unique_lock lock(storage_mutex_);
    root_ = std::move(root);
    key_ = key;
    generation_ = generation;
    flags_ = {1, 1};
    entries_ = {{"a", "b", "c"}};
  }
  struct Storage {
    bool has_root = false;
    std::uint64_t generation = 0;
    std::array<std::uint8_t, 2> flags{};
    std::size_t entries = 0;
  };
  Storage storage() const {
    std::shared_lock lock(storage_mutex_);
    return {root_.has_value(), generation_, flags_, entries_.size()};
  }
  void add_to_collection(std::string item) {
    std::lock_guard lock(collection_mutex_);
    collection_.push_back(std::move(item));
  }
  std::size_t collection_size() const {
    std::lock_guard lock(collection_mutex_);
    return collection_.size();
  }

  TrackingSettings settings() const override {
    std::shared_lock lock(settings_mutex_);
    return settings_;
  }
  bool shutting_down() const override { return shutdown.load(); }
  bool clear_in_progress() const override { return clearing.load(); }
  std::uint64_t retired() const override { return retired_marker.load(); }

  std::expected<ScreenshotStorageLease, cmd_ctx::CmdError> screenshot_storage_for_session(
      const SessionKey& session_key, std::uint64_t generation) const override {
    if (shutdown || retired_marker != 0) return std::unexpected(session_changed());
    if (clearing) return std::unexpected(clear_in_progress_error());
    std::shared_lock lock(storage_mutex_);
    if (!root_ || key_ != session_key || generation_ != generation) return std::unexpected(session_changed());
    return ScreenshotStorageLease{*root_, key_, generation_, identity_};
  }

  boost::asio::awaitable<std::expected<TrackingHold, cmd_ctx::CmdError>> lease_screenshot_storage(
      ScreenshotStorageLease lease) override {
    if (shutdown) co_return std::unexpected(session_changed());
    if (clearing) co_return std::unexpected(clear_in_progress_error());
    auto share = std::make_shared<async::ReadGuard>(co_await gate.read());
    if (shutdown || retired_marker != 0) co_return std::unexpected(session_changed());
    if (clearing) co_return std::unexpected(clear_in_progress_error());
    {
      std::shared_lock lock(storage_mutex_);
      if (!root_ || key_ != lease.session_key || generation_ != lease.generation || !(*root_ == lease.root)) {
        co_return std::unexpected(session_changed());
      }
    }
    co_return TrackingHold([share] { share->unlock(); });
  }

  std::expected<void, cmd_ctx::CmdError> with_storage(
      const std::function<std::expected<void, cmd_ctx::CmdError>(const ScreenshotStorageView&)>& check)
      const override {
    std::shared_lock lock(storage_mutex_);
    return check(ScreenshotStorageView{root_, key_, generation_, identity_});
  }

  std::expected<void, cmd_ctx::CmdError> reverify_screenshot_root(const ManagedScreenshotRoot& root) const override {
    return reverify(root);
  }

  boost::asio::awaitable<TrackingHold> retire_tracking_session() override {
    auto exclusive = std::make_shared<async::WriteGuard>(co_await gate.write());
    retired_marker.fetch_add(1);
    co_return TrackingHold([this, exclusive] {
      retired_marker.fetch_sub(1);
      exclusive->unlock();
    });
  }
  void reset_storage_for_logout() override {
    std::unique_lock lock(storage_mutex_);
    ++generation_;
    flags_ = {0, 0};
    root_.reset();
    entries_.clear();
  }
  void clear_collection() override {
    std::lock_guard lock(collection_mutex_);
    collection_.clear();
  }

  static cmd_ctx::CmdError session_changed() { return {"session_changed", std::string(kSessionChangedText), {}}; }
  static cmd_ctx::CmdError clear_in_progress_error() {
    return {"screenshot_clear_in_progress", std::string(kClearInProgressText), {}};
  }

 private:
  mutable std::shared_mutex settings_mutex_;
  TrackingSettings settings_;
  mutable std::shared_mutex storage_mutex_;
  std::optional<ManagedScreenshotRoot> root_;
  SessionKey key_{};
  std::uint64_t generation_ = 0;
  std::uint64_t identity_ = 0;
  std::array<std::uint8_t, 2> flags_{};
  std::vector<std::array<std::string, 3>> entries_;
  mutable std::mutex collection_mutex_;
  std::vector<std::string> collection_;
};

class FakePreferences final : public PreferencesCache {
 public:
  struct Preferences {
    std::string time_zone = "Asia/Shanghai";
    std::vector<std::string> focus_app_whitelist;
    std::uint32_t afk_threshold_seconds = 300;
  };

  // Held by a test to make readers wait.
  async::RwLock app_settings_lock;

  void set_app_setting(std::string_view lowered_bundle_id, AppSetting setting) {
    app_settings_[std::string(lowered_bundle_id)] = std::move(setting);
    app_settings_loaded_ = true;
  }
  void set_preferences(Preferences p) { preferences_ = std::move(p); }
  const Preferences& preferences() const { return preferences_; }
  bool app_settings_loaded() const { return app_settings_loaded_; }
  std::uint64_t app_settings_generation() const { return app_settings_generation_; }
  std::size_t app_settings_count() const { return app_settings_.size(); }
  void set_hidden_intervals(std::size_t n) {
    hidden_intervals_ = n;
    hidden_loaded_ = true;
  }
  std::size_t hidden_intervals() const { return hidden_intervals_; }
  bool hidden_loaded() const { return hidden_loaded_; }
  std::uint64_t hidden_generation() const { return hidden_generation_; }

  boost::asio::awaitable<AppSetting> get_cached_app_setting(std::string_view bundle_id) override {
    const std::string key = text::ascii_lowercase(std::string(bundle_id));
    auto read = co_await app_settings_lock.read();
    auto it = app_settings_.find(key);
    co_return it == app_settings_.end() ? AppSetting{} : it->second;
  }
  boost::asio::awaitable<void> reset_preferences_and_app_settings() override {
    auto write = co_await preferences_lock_.write();
    preferences_ = Preferences{};
    {
      auto map = co_await app_settings_lock.write();
      app_settings_.clear();
    }
    ++app_settings_generation_;
    app_settings_loaded_ = false;
  }
  boost::asio::awaitable<void> reset_hidden_intervals() override {
    auto write = co_await hidden_lock_.write();
    hidden_intervals_ = 0;
    hidden_loaded_ = false;
    ++hidden_generation_;
  }

 private:
  async::RwLock preferences_lock_;
  Preferences preferences_;
  std::map<std::string, AppSetting, std::less<>> app_settings_;
  std::uint64_t app_settings_generation_ = 0;
  bool app_settings_loaded_ = false;
  async::RwLock hidden_lock_;
  std::size_t hidden_intervals_ = 0;
  bool hidden_loaded_ = false;
  std::uint64_t hidden_generation_ = 0;
};

}  // namespace sorvane::focus_pipeline::fakes
