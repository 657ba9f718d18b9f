#include "feature/tracking/clear_plans.hpp"

#include <algorithm>
#include <limits>

#include "kernel/logging/log.hpp"
#include "kernel/result/try.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::tracking {
namespace {

constexpr std::string_view kLogTarget = "src/feature/tracking/state";

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }
Error identity_changed() { return err("session_changed", "截图目录身份已变化，请重新预览"); }
Error clear_running() { return err("screenshot_clear_in_progress", "已有截图清理正在进行"); }

std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  ids::random_bytes(bytes);
  return text::lower_hex(bytes);
}

// Scans again and deletes only when the folder is exactly as planned.
Result<ScreenshotClearOutcome> clear_as_planned(const ScreenshotClearPlan& plan) {
  const ScreenshotScan now = SORVANE_TRY(scan_screenshot_root(plan.root));
  const bool same = now.total_bytes == plan.scan.total_bytes && scan_entries_equal(now.files, plan.scan.files) &&
                    scan_entries_equal(now.unknown_entries, plan.scan.unknown_entries);
  if (!same) return std::unexpected(err("screenshot_plan_changed", "截图目录在确认后发生变化，请重新预览"));
  const DeletedScreenshots deleted = SORVANE_TRY(delete_planned_screenshots(plan.root, now));
  return ScreenshotClearOutcome{deleted.deleted_files, deleted.freed_bytes, now.unknown_entries.size()};
}

Result<ManagedRoot> current_root_of(const TrackingSettingsStateImpl& state) {
  auto storage = state.storage();
  if (!storage.current_root) return std::unexpected(err("not_ready", kNotReadyText));
  return *storage.current_root;
}

}  // namespace

bool screenshot_roots_contain(const std::vector<ManagedRoot>& roots, const ManagedRoot& root) {
  return std::ranges::any_of(roots, [&](const ManagedRoot& r) { return same_root(r, root); });
}

Result<ScreenshotClearPreview> prepare_screenshot_clear(TrackingSettingsStateImpl& state, const ManagedRoot& root,
                                                        ScreenshotClearPlanKind kind, std::uint64_t now_ms) {
  if (state.clear_in_progress()) return std::unexpected(clear_running());
  ScreenshotScan scan = SORVANE_TRY(scan_screenshot_root(root));
  const std::uint64_t expires =
      now_ms > std::numeric_limits<std::uint64_t>::max() - kClearPlanLifetimeMs ? std::numeric_limits<std::uint64_t>::max()
                                                                              : now_ms + kClearPlanLifetimeMs;
  ScreenshotClearPreview preview{new_token(), scan.files.size(), scan.total_bytes, scan.unknown_entries.size(), expires};
  std::lock_guard lock(state.clear_plans_mutex());
  auto& plans = state.clear_plans();
  std::erase_if(plans, [&](const auto& p) { return p.second.expires_at_ms < now_ms; });
  // Previews that are never used must not pile up.
  while (plans.size() >= kMaxClearPlans) {
    plans.erase(std::ranges::min_element(plans, {}, [](const auto& p) { return p.second.expires_at_ms; }));
  }
  plans.emplace(preview.token, ScreenshotClearPlan{root, std::move(scan), expires, kind});
  return preview;
}

Result<ScreenshotClearPreview> prepare_previous_screenshot_clear(TrackingSettingsStateImpl& state,
                                                                 const ManagedRoot& current,
                                                                 const std::string& directory, std::uint64_t now_ms) {
  const ScreenshotStorageState storage = state.storage();
  if (!storage.current_root || !same_root(*storage.current_root, current)) {
    return std::unexpected(err("session_changed", kSessionChangedText));
  }
  auto named = std::ranges::find_if(storage.roots, [&](const ManagedRoot& r) {
    return !same_path(r.path, current.path) && path_text(r.path) == directory;
  });
  if (named == storage.roots.end()) {
    return std::unexpected(err("screenshot_location_unknown", "这个旧截图位置已不在回放列表中"));
  }
  return prepare_screenshot_clear(state, *named, ScreenshotClearPlanKind::previous, now_ms);
}

Result<ScreenshotClearPlan> take_screenshot_clear_plan(TrackingSettingsStateImpl& state, const std::string& token,
                                                       ScreenshotClearPlanKind kind, std::uint64_t now_ms) {
  std::optional<ScreenshotClearPlan> plan;
  {
    std::lock_guard lock(state.clear_plans_mutex());
    auto node = state.clear_plans().extract(token);
    if (!node.empty()) plan = std::move(node.mapped());
  }
  if (!plan || plan->kind != kind) {
    return std::unexpected(err("invalid_clear_token", "截图清理确认已失效，请重新预览后再确认"));
  }
  if (now_ms > plan->expires_at_ms) return std::unexpected(err("clear_plan_expired", "截图清理确认已过期，请重新预览"));
  return std::move(*plan);
}

Result<ScreenshotClearPlan> take_current_screenshot_clear_plan(TrackingSettingsStateImpl& state,
                                                               const std::string& token,
                                                               const ManagedRoot& current, std::uint64_t now_ms) {
  auto plan = SORVANE_TRY(take_screenshot_clear_plan(state, token, ScreenshotClearPlanKind::current, now_ms));
  if (!same_root(plan.root, current)) return std::unexpected(identity_changed());
  return plan;
}

Result<void> check_previous_clear_root(const TrackingSettingsStateImpl& state, const ManagedRoot& plan_root,
                                       const ManagedRoot& current) {
  const ScreenshotStorageState storage = state.storage();
  if (!storage.current_root || !same_root(*storage.current_root, current) || same_path(plan_root.path, current.path) ||
      !screenshot_roots_contain(storage.roots, plan_root)) {
    return std::unexpected(identity_changed());
  }
  return {};
}

Result<ScreenshotClearOutcome> execute_screenshot_clear(TrackingSettingsStateImpl& state,
                                                        const ScreenshotClearPlan& plan) {
  const ManagedRoot current = SORVANE_TRY(current_root_of(state));
  if (!same_root(current, plan.root)) return std::unexpected(err("session_changed", "当前截图目录已变化，已停止清理"));
  return clear_as_planned(plan);
}

Result<ScreenshotClearOutcome> execute_previous_screenshot_clear(TrackingSettingsStateImpl& state,
                                                                 const ScreenshotClearPlan& plan) {
  const ManagedRoot current = SORVANE_TRY(current_root_of(state));
  SORVANE_TRY(check_previous_clear_root(state, plan.root, current));
  const ScreenshotClearOutcome outcome = SORVANE_TRY(clear_as_planned(plan));
  if (!root_has_screenshots(plan.root)) {
    forget_previous_screenshot_root(state, plan.root);
    if (auto retired = retire_custom_root(plan.root); !retired) {
      SLOG_WARN(kLogTarget, "旧截图位置已清空，但未能移除 Sorvane 目录", {"code", retired.error().code});
    }
  }
  return outcome;
}

void forget_previous_screenshot_root(TrackingSettingsStateImpl& state, const ManagedRoot& root) {
  std::lock_guard write_lock(state.settings_write_lock());
  state.drop_roots([&](const ManagedRoot& r) { return same_root(r, root); });
  const std::string text = path_text(root.path);
  config::TrackingConfig next = state.tracking_config();
  auto pref = next.screenshot_storage.find(root.user_id.to_string());
  if (pref == next.screenshot_storage.end() || std::ranges::find(pref->second.read_roots, text) == pref->second.read_roots.end()) {
    return;
  }
  std::erase(pref->second.read_roots, text);
  const auto& file = state.config_file();
  if (!file || !file->path()) return;
  if (auto saved = file->save_tracking_config(next); !saved) {
    SLOG_WARN(kLogTarget, "旧截图位置已清空，但未能从配置中移除", {"error", saved.error().message});
    return;
  }
  state.set_tracking_config(std::move(next));
}

boost::asio::awaitable<Result<ScreenshotClearOutcome>> run_screenshot_clear(
    std::shared_ptr<TrackingSettingsStateImpl> state, ScreenshotClearPlan plan, async::BlockingPool blocking) {
  bool expected = false;
  if (!state->clear_flag().compare_exchange_strong(expected, true)) co_return std::unexpected(clear_running());
  // Lowered on every way out, a dropped job included.
  auto release = std::shared_ptr<void>(nullptr, [state](void*) { state->clear_flag() = false; });
  auto hold = std::make_shared<async::WriteGuard>(co_await state->lease_lock().write());
  const bool current = plan.kind == ScreenshotClearPlanKind::current;
  if (current) state->bump_storage_revision();
  try {
    co_return co_await async::run_blocking(blocking, [state, plan = std::move(plan), current, hold = std::move(hold), release = std::move(release)]() mutable {
      auto outcome = current ? execute_screenshot_clear(*state, plan) : execute_previous_screenshot_clear(*state, plan);
      // The flag first, then the storage.
      release.reset();
      hold->unlock();
      return outcome;
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(storage_error("执行截图清理任务失败", e.what()));
  }
}

Result<TrackingSettingsView> load_tracking_settings_view(TrackingSettingsStateImpl& state,
                                                         const std::filesystem::path& app_data,
                                                         const ManagedRoot& current) {
  if (state.clear_in_progress()) return std::unexpected(err("screenshot_clear_in_progress", "截图正在清理，请稍后刷新"));
  const std::vector<ManagedRoot> roots = state.storage().roots;
  const ScreenshotScan scan = SORVANE_TRY(scan_screenshot_root(current));
  std::vector<ManagedRoot> previous;
  for (const ManagedRoot& r : roots) {
    if (!same_path(r.path, current.path) && root_has_screenshots(r)) previous.push_back(r);
  }
  const bool is_default = same_path(current.path, default_screenshot_root(app_data, current.user_id));
  return build_tracking_settings_view(state.tracking_config(), current.path, is_default, previous, scan);
}

}  // namespace sorvane::tracking
