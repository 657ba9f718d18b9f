#include "feature/tracking/records_piece.hpp"

#include "feature/focus/backup/transfers.hpp"
#include "feature/focus/merges/sign_in_pass.hpp"
#include "feature/focus/assembly/screenshot_gate.hpp"
#include "feature/tracking/layout.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::tracking {

std::expected<std::filesystem::path, assembly::ScreenshotRootError> TrackingRecordsPiece::assign_screenshot_root(
    const std::filesystem::path& app_data_dir, const std::filesystem::path& screenshot_dir, const ids::Uuid& user,
    const ids::Uuid& device) {
  // Runs blocking: the transition is taken without waiting. At sign-in no
  // lease of the new session exists yet; a hold that is still there means
  // another transition runs, and screenshots stay off for this session.
  auto transition = state_->try_begin_storage_transition();
  if (!transition) {
    return std::unexpected(assembly::ScreenshotRootError{"session_changed", std::string(kSessionChangedText)});
  }
  auto root = state_->assign_screenshot_root(app_data_dir, user, device, screenshot_dir);
  if (!root) return std::unexpected(assembly::ScreenshotRootError{root.error().code, root.error().message});
  return root->path;
}

std::expected<std::uint64_t, cmd_ctx::CmdError> TrackingRecordsPiece::tracking_generation() {
  auto session = state_->current_tracking_session();
  if (!session) return std::unexpected(session.error());
  return session->generation;
}

std::optional<async::TaskHandle> TrackingRecordsPiece::start_screenshot_layout_task(platform::Shell& app,
                                                                                    db::Pool pool,
                                                                                    async::CancellationToken token,
                                                                                    const ids::Uuid& user,
                                                                                    std::uint64_t generation) {
  if (!blocking_) return std::nullopt;
  const auto app_data = app_data_;
  LayoutTaskInputs in{state_, std::move(pool), std::move(token), user, generation,
                      std::make_shared<async::SystemClock>(), *blocking_, app_data, nullptr};
  return async::spawn(app.executor(), "focus.screenshot_layout", screenshot_layout_task(std::move(in)));
}

assembly::HistoryServices TrackingRecordsPiece::start_history_transfers(assembly::HistoryInputs inputs) {
  return focus::backup::start_history_transfers(std::move(inputs));
}

std::optional<async::TaskHandle> TrackingRecordsPiece::fold_v1_imported_apps(platform::Shell& app) {
  return focus::merges::start_sign_in_merge_pass(app);
}

std::optional<focus_pipeline::GateContext> TrackingRecordsPiece::screenshot_gate(platform::Shell& app, db::Pool pool,
                                                                                 const ids::Uuid& device,
                                                                                 std::uint64_t generation) {
  auto session = state_->current_tracking_session();
  if (!session) return std::nullopt;
  return focus_assembly::tracker_screenshot_gate(
      app, {state_, std::move(pool), device, session_key_of(session->user_id), generation, blocking_, app_data_});
}

}  // namespace sorvane::tracking
