#include "feature/tracking/tracking_state.hpp"

#include <algorithm>

#include "kernel/result/try.hpp"

namespace sorvane::tracking {
namespace fp = focus_pipeline;

namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }
Error session_changed() { return err("session_changed", kSessionChangedText); }
Error clear_running() { return err("screenshot_clear_in_progress", kClearInProgressText); }

fp::ScreenshotFilterMode pipeline_mode(config::ScreenshotFilterMode m) {
  switch (m) {
    case config::ScreenshotFilterMode::blacklist: return fp::ScreenshotFilterMode::Blacklist;
    case config::ScreenshotFilterMode::whitelist: return fp::ScreenshotFilterMode::Whitelist;
    case config::ScreenshotFilterMode::global: return fp::ScreenshotFilterMode::Global;
    case config::ScreenshotFilterMode::unknown: return fp::ScreenshotFilterMode::Other;
  }
  return fp::ScreenshotFilterMode::Other;
}

bool same_pipeline_root(const fp::ManagedScreenshotRoot& a, const fp::ManagedScreenshotRoot& b) {
  return a.path == b.path && a.canonical_path == b.canonical_path && a.marker_identity == b.marker_identity &&
         a.marker_name == b.marker_name;
}

// Drops every element with the root's path, then puts the root first.
void put_first(std::vector<ManagedRoot>& roots, const ManagedRoot& root) {
  std::erase_if(roots, [&](const ManagedRoot& r) { return same_path(r.path, root.path); });
  roots.insert(roots.begin(), root);
}

}  // namespace

fp::SessionKey session_key_of(const ids::Uuid& user) { return user.bytes(); }

TrackingSettingsStateImpl::TrackingSettingsStateImpl(std::shared_ptr<config::ConfigFile> config,
                                                     std::optional<std::filesystem::path> app_data,
                                                     std::optional<async::BlockingPool> blocking)
    : config_(std::move(config)), app_data_(std::move(app_data)), blocking_(std::move(blocking)) {
  if (config_ && config_->path()) tracking_config_ = config_->load_app_config().tracking;
  config::normalize_tracking_config(tracking_config_);
}

fp::TrackingSettings TrackingSettingsStateImpl::settings() const {
  std::shared_lock lock(config_mutex_);
  return {tracking_config_.screenshot_enabled, tracking_config_.screenshot_consent_version,
          pipeline_mode(tracking_config_.screenshot_filter_mode), tracking_config_.screenshot_blacklist,
          tracking_config_.screenshot_whitelist};
}

config::TrackingConfig TrackingSettingsStateImpl::tracking_config() const {
  std::shared_lock lock(config_mutex_);
  return tracking_config_;
}

void TrackingSettingsStateImpl::set_tracking_config(config::TrackingConfig config) {
  std::unique_lock lock(config_mutex_);
  tracking_config_ = std::move(config);
}

ScreenshotStorageState TrackingSettingsStateImpl::storage() const {
  std::shared_lock lock(storage_mutex_);
  return storage_;
}

void TrackingSettingsStateImpl::read_storage(const std::function<void(const ScreenshotStorageState&)>& read) const {
  std::shared_lock lock(storage_mutex_);
  read(storage_);
}

void TrackingSettingsStateImpl::set_ids_locked(std::optional<std::pair<ids::Uuid, ids::Uuid>> ids) {
  std::lock_guard lock(ids_mutex_);
  ids_ = ids;
}

Result<TrackingSessionKey> TrackingSettingsStateImpl::current_tracking_session() const {
  std::shared_lock lock(storage_mutex_);
  if (!storage_.user_id || !storage_.device_id) return std::unexpected(err("not_ready", kNotReadyText));
  return TrackingSessionKey{*storage_.user_id, *storage_.device_id, storage_.generation};
}

Result<ManagedRoot> TrackingSettingsStateImpl::tracking_settings_for_session(
    const ids::Uuid& user, const ids::Uuid& device, const std::optional<std::filesystem::path>& expected_root) const {
  std::shared_lock lock(storage_mutex_);
  if (!storage_.user_id || !storage_.device_id || !storage_.current_root) {
    return std::unexpected(err("not_ready", kNotReadyText));
  }
  if (*storage_.user_id != user || *storage_.device_id != device ||
      (expected_root && !same_path(*expected_root, storage_.current_root->path))) {
    return std::unexpected(session_changed());
  }
  return *storage_.current_root;
}

std::expected<fp::ScreenshotStorageLease, cmd_ctx::CmdError> TrackingSettingsStateImpl::screenshot_storage_for_session(
    const fp::SessionKey& session_key, std::uint64_t generation) const {
  if (closed_) return std::unexpected(session_changed());
  if (clear_in_progress_) return std::unexpected(clear_running());
  if (transitions_in_progress_ != 0) return std::unexpected(session_changed());
  fp::ScreenshotStorageLease lease;
  {
    std::shared_lock lock(storage_mutex_);
    if (storage_.generation != generation || !storage_.current_root ||
        session_key_of(storage_.current_root->user_id) != session_key) {
      return std::unexpected(session_changed());
    }
    lease = {pipeline_root(*storage_.current_root), session_key, generation, storage_.storage_revision};
  }
  // A transition may have begun while the copy was taken.
  if (closed_ || transitions_in_progress_ != 0) return std::unexpected(session_changed());
  return lease;
}

boost::asio::awaitable<std::expected<fp::TrackingHold, cmd_ctx::CmdError>>
TrackingSettingsStateImpl::lease_screenshot_storage(fp::ScreenshotStorageLease lease) {
  if (closed_) co_return std::unexpected(session_changed());
  if (clear_in_progress_) co_return std::unexpected(clear_running());
  auto share = std::make_shared<async::ReadGuard>(co_await lease_lock_->read());
  if (closed_) co_return std::unexpected(session_changed());
  if (clear_in_progress_) co_return std::unexpected(clear_running());
  if (transitions_in_progress_ != 0) co_return std::unexpected(session_changed());
  {
    std::shared_lock lock(storage_mutex_);
    const bool same = storage_.generation == lease.generation && storage_.storage_revision == lease.session_identity &&
                      storage_.current_root && session_key_of(storage_.current_root->user_id) == lease.session_key &&
                      same_pipeline_root(pipeline_root(*storage_.current_root), lease.root);
    if (!same) co_return std::unexpected(session_changed());
  }
  co_return fp::TrackingHold([share] { share->unlock(); });
}

std::expected<void, cmd_ctx::CmdError> TrackingSettingsStateImpl::with_storage(
    const std::function<std::expected<void, cmd_ctx::CmdError>(const fp::ScreenshotStorageView&)>& check) const {
  std::shared_lock lock(storage_mutex_);
  std::optional<fp::ManagedScreenshotRoot> root;
  fp::SessionKey key{};
  if (storage_.current_root) {
    root = pipeline_root(*storage_.current_root);
    key = session_key_of(storage_.current_root->user_id);
  } else if (storage_.user_id) {
    key = session_key_of(*storage_.user_id);
  }
  return check(fp::ScreenshotStorageView{root, key, storage_.generation, storage_.storage_revision});
}

std::expected<void, cmd_ctx::CmdError> TrackingSettingsStateImpl::reverify_screenshot_root(
    const fp::ManagedScreenshotRoot& root) const {
  std::optional<std::pair<ids::Uuid, ids::Uuid>> owner;
  {
    std::lock_guard lock(ids_mutex_);
    owner = ids_;
  }
  if (!owner || root.marker_name != kMarkerName) return std::unexpected(session_changed());
  return tracking::reverify_screenshot_root(
      ManagedRoot{root.path, root.canonical_path, root.marker_identity, owner->first, owner->second});
}

boost::asio::awaitable<fp::TrackingHold> TrackingSettingsStateImpl::begin_storage_transition() {
  auto exclusive = std::make_shared<async::WriteGuard>(co_await lease_lock_->write());
  transitions_in_progress_.fetch_add(1);
  // Released first, counted down after: a lock-free check never sees the
  // count at 0 while the hold is still there.
  co_return fp::TrackingHold([this, exclusive] {
    exclusive->unlock();
    transitions_in_progress_.fetch_sub(1);
  });
}

std::optional<fp::TrackingHold> TrackingSettingsStateImpl::try_begin_storage_transition() {
  auto taken = lease_lock_->try_write();
  if (!taken) return std::nullopt;
  auto exclusive = std::make_shared<async::WriteGuard>(std::move(*taken));
  transitions_in_progress_.fetch_add(1);
  return fp::TrackingHold([this, exclusive] {
    exclusive->unlock();
    transitions_in_progress_.fetch_sub(1);
  });
}

void TrackingSettingsStateImpl::reset_storage_for_logout() {
  std::unique_lock lock(storage_mutex_);
  ++storage_.generation;
  storage_.user_id.reset();
  storage_.device_id.reset();
  storage_.current_root.reset();
  storage_.roots.clear();
  set_ids_locked(std::nullopt);
}

void TrackingSettingsStateImpl::clear_collection() {
  std::lock_guard lock(clear_plans_mutex_);
  clear_plans_.clear();
}

void TrackingSettingsStateImpl::reset_tracking_storage() {
  reset_storage_for_logout();
  clear_collection();
}

void TrackingSettingsStateImpl::drop_roots(const std::function<bool(const ManagedRoot&)>& pick) {
  std::unique_lock lock(storage_mutex_);
  std::erase_if(storage_.roots, pick);
}

void TrackingSettingsStateImpl::bump_storage_revision() {
  std::unique_lock lock(storage_mutex_);
  ++storage_.storage_revision;
}

Result<ManagedRoot> TrackingSettingsStateImpl::assign_screenshot_root(const std::filesystem::path& app_data,
                                                                      const ids::Uuid& user, const ids::Uuid& device,
                                                                      const std::filesystem::path& expected_default) {
  static constexpr std::string_view kClearDuringSignIn = "截图正在清理，请稍后重试登录装配";
  reset_tracking_storage();
  if (clear_in_progress_) return std::unexpected(err("screenshot_clear_in_progress", kClearDuringSignIn));
  {
    std::unique_lock lock(storage_mutex_);
    storage_.user_id = user;
    storage_.device_id = device;
    set_ids_locked(std::pair{user, device});
  }
  ManagedRoot fallback = SORVANE_TRY(prepare_default_screenshot_root(app_data, user, device, expected_default));
  std::optional<config::ScreenshotStoragePreference> preference;
  {
    std::shared_lock lock(config_mutex_);
    if (auto it = tracking_config_.screenshot_storage.find(user.to_string());
        it != tracking_config_.screenshot_storage.end()) {
      preference = it->second;
    }
  }
  std::vector<ManagedRoot> roots{fallback};
  ManagedRoot current = fallback;
  if (preference) {
    for (const std::string& text : preference->read_roots) {
      // A root that cannot be opened stays in the file and is skipped.
      auto opened = open_screenshot_root(app_data, text, user, device);
      if (!opened) continue;
      const bool known = std::ranges::any_of(roots, [&](const ManagedRoot& r) { return same_path(r.path, opened->path); });
      if (!known) roots.push_back(std::move(*opened));
    }
    auto active = open_screenshot_root(app_data, preference->active_root, user, device);
    if (!active) {
      // Screenshots stay off for the session; older ones stay readable.
      std::unique_lock lock(storage_mutex_);
      storage_.roots = std::move(roots);
      return std::unexpected(active.error());
    }
    current = std::move(*active);
  }
  put_first(roots, current);
  if (clear_in_progress_) return std::unexpected(err("screenshot_clear_in_progress", kClearDuringSignIn));
  std::unique_lock lock(storage_mutex_);
  storage_.user_id = user;
  storage_.device_id = device;
  storage_.current_root = current;
  storage_.roots = std::move(roots);
  set_ids_locked(std::pair{user, device});
  return current;
}

Result<ManagedRoot> TrackingSettingsStateImpl::change_screenshot_location(
    const std::function<Result<ManagedRoot>()>& obtain, const ids::Uuid& user, const ids::Uuid& device,
    std::uint64_t generation) {
  if (clear_in_progress_) return std::unexpected(clear_running());
  const ScreenshotStorageState copied = storage();
  if (copied.user_id != user || copied.device_id != device || copied.generation != generation) {
    return std::unexpected(session_changed());
  }
  ManagedRoot fresh = SORVANE_TRY(obtain());
  std::lock_guard write_lock(settings_write_lock_);
  std::vector<ManagedRoot> roots = copied.roots;
  if (copied.current_root &&
      std::ranges::none_of(roots, [&](const ManagedRoot& r) { return same_path(r.path, copied.current_root->path); })) {
    roots.push_back(*copied.current_root);
  }
  put_first(roots, fresh);
  config::TrackingConfig next = tracking_config();
  config::ScreenshotStoragePreference& pref = next.screenshot_storage[user.to_string()];
  for (const ManagedRoot& r : roots) {
    const std::string text = r.path.string();
    if (std::ranges::find(pref.read_roots, text) == pref.read_roots.end()) pref.read_roots.push_back(text);
  }
  pref.active_root = fresh.path.string();
  if (!config_ || !config_->path()) return std::unexpected(err("config_unavailable", "截图位置配置路径不可用"));
  if (auto saved = config_->save_tracking_config(next); !saved) {
    return std::unexpected(storage_error("保存截图位置失败", saved.error().message));
  }
  set_tracking_config(std::move(next));
  {
    std::unique_lock lock(storage_mutex_);
    storage_.current_root = fresh;
    ++storage_.storage_revision;
    storage_.roots = std::move(roots);
  }
  clear_collection();
  return fresh;
}

}  // namespace sorvane::tracking
