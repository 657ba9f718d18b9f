#pragma once
// The process's one record of the tracking settings and of the signed-in
// account's screenshot storage. Captures, listings and reads bind to the
// session's storage and then hold a lease on it; sign-in, sign-out, a
// location change and a clear take the storage exclusively, so they wait for
// every lease to end, and a binding of an older storage is refused.

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "app/focus_pipeline/tracking_state.hpp"
#include "feature/config/app_config.hpp"
#include "feature/config/config_file.hpp"
#include "feature/tracking/managed_root.hpp"
#include "feature/tracking/scan.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/rwlock.hpp"

namespace sorvane::tracking {

inline constexpr std::string_view kNotReadyText = "追踪设置尚未就绪，请先完成登录";
inline constexpr std::string_view kSessionChangedText = "截图请求属于已结束的账号会话，已跳过";
inline constexpr std::string_view kClearInProgressText = "截图正在清理，请稍后重试";

struct ScreenshotStorageState {
  std::vector<ManagedRoot> roots;  // the current root first, then the replay roots
  std::optional<ManagedRoot> current_root;
  std::uint64_t generation = 0;
  std::uint64_t storage_revision = 0;
  std::optional<ids::Uuid> user_id;
  std::optional<ids::Uuid> device_id;
};

struct TrackingSessionKey {
  ids::Uuid user_id;
  ids::Uuid device_id;
  std::uint64_t generation = 0;
};

enum class ScreenshotClearPlanKind : std::uint8_t { current = 0, previous = 1 };

// What a preview saw, kept under its token until used, expired or dropped.
struct ScreenshotClearPlan {
  ManagedRoot root;
  ScreenshotScan scan;
  std::uint64_t expires_at_ms = 0;
  ScreenshotClearPlanKind kind = ScreenshotClearPlanKind::current;
};

focus_pipeline::SessionKey session_key_of(const ids::Uuid& user);

class TrackingSettingsStateImpl final : public focus_pipeline::TrackingSettingsState {
 public:
  // `config` may be null: then there is no configuration file and the
  // defaults hold.
  explicit TrackingSettingsStateImpl(std::shared_ptr<config::ConfigFile> config,
                                     std::optional<std::filesystem::path> app_data = std::nullopt,
                                     std::optional<async::BlockingPool> blocking = std::nullopt);
  // The local application-data folder and the blocking pool, when known.
  const std::optional<std::filesystem::path>& app_data() const { return app_data_; }
  const std::optional<async::BlockingPool>& blocking() const { return blocking_; }

  // ---- For the pipeline and the teardown ----
  focus_pipeline::TrackingSettings settings() const override;
  bool shutting_down() const override { return closed_.load(); }
  bool clear_in_progress() const override { return clear_in_progress_.load(); }
  std::uint64_t retired() const override { return transitions_in_progress_.load(); }
  std::expected<focus_pipeline::ScreenshotStorageLease, cmd_ctx::CmdError> screenshot_storage_for_session(
      const focus_pipeline::SessionKey& session_key, std::uint64_t generation) const override;
  boost::asio::awaitable<std::expected<focus_pipeline::TrackingHold, cmd_ctx::CmdError>> lease_screenshot_storage(
      focus_pipeline::ScreenshotStorageLease lease) override;
  std::expected<void, cmd_ctx::CmdError> with_storage(
      const std::function<std::expected<void, cmd_ctx::CmdError>(const focus_pipeline::ScreenshotStorageView&)>& check)
      const override;
  std::expected<void, cmd_ctx::CmdError> reverify_screenshot_root(
      const focus_pipeline::ManagedScreenshotRoot& root) const override;
  boost::asio::awaitable<focus_pipeline::TrackingHold> retire_tracking_session() override {
    return begin_storage_transition();
  }
  void reset_storage_for_logout() override;
  void clear_collection() override;

  // ---- The tracking operations ----
  Result<TrackingSessionKey> current_tracking_session() const;
  // Waits for every lease to end; the storage cannot change hands meanwhile
  // except through the holder.
  boost::asio::awaitable<focus_pipeline::TrackingHold> begin_storage_transition();
  // The same without waiting, for blocking callers: none while a lease or
  // another transition holds the storage.
  std::optional<focus_pipeline::TrackingHold> try_begin_storage_transition();
  // Sign-out's reset, and the first step of an assignment.
  void reset_tracking_storage();
  // Blocking; the caller holds a transition.
  Result<ManagedRoot> assign_screenshot_root(const std::filesystem::path& app_data, const ids::Uuid& user,
                                             const ids::Uuid& device, const std::filesystem::path& expected_default);
  // Blocking; the caller holds a transition.
  // `obtain` prepares the new root once the session is known to hold.
  Result<ManagedRoot> change_screenshot_location(const std::function<Result<ManagedRoot>()>& obtain,
                                                 const ids::Uuid& user, const ids::Uuid& device,
                                                 std::uint64_t generation);
  // The current root when the session and the expected root path still hold.
  Result<ManagedRoot> tracking_settings_for_session(const ids::Uuid& user, const ids::Uuid& device,
                                                    const std::optional<std::filesystem::path>& expected_root) const;

  ScreenshotStorageState storage() const;
  // Runs `read` under a shared hold of the storage, kept for its whole run.
  void read_storage(const std::function<void(const ScreenshotStorageState&)>& read) const;
  config::TrackingConfig tracking_config() const;
  void set_tracking_config(config::TrackingConfig config);
  const std::shared_ptr<config::ConfigFile>& config_file() const { return config_; }
  std::mutex& settings_write_lock() { return settings_write_lock_; }
  std::atomic<bool>& clear_flag() { return clear_in_progress_; }
  // Shutdown: no binding or lease from now on.
  void close() { closed_.store(true); }
  async::RwLock& lease_lock() { return *lease_lock_; }

  std::mutex& clear_plans_mutex() { return clear_plans_mutex_; }
  std::map<std::string, ScreenshotClearPlan>& clear_plans() { return clear_plans_; }
  void bump_storage_revision();
  // Drops every root the predicate picks from the roots still read.
  void drop_roots(const std::function<bool(const ManagedRoot&)>& pick);

 private:
  std::shared_ptr<config::ConfigFile> config_;
  std::optional<std::filesystem::path> app_data_;
  std::optional<async::BlockingPool> blocking_;
  std::shared_ptr<async::RwLock> lease_lock_ = std::make_shared<async::RwLock>();
  mutable std::shared_mutex config_mutex_;
  config::TrackingConfig tracking_config_;
  mutable std::shared_mutex storage_mutex_;
  ScreenshotStorageState storage_;
  // The storage's ids, for re-checks made while `storage_mutex_` is held.
  mutable std::mutex ids_mutex_;
  std::optional<std::pair<ids::Uuid, ids::Uuid>> ids_;
  void set_ids_locked(std::optional<std::pair<ids::Uuid, ids::Uuid>> ids);
  std::mutex clear_plans_mutex_;
  std::map<std::string, ScreenshotClearPlan> clear_plans_;
  std::atomic<std::uint64_t> transitions_in_progress_{0};
  std::mutex settings_write_lock_;
  std::atomic<bool> clear_in_progress_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace sorvane::tracking
