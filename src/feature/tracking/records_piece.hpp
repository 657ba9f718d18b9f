#pragma once
// What sign-in assembly asks of the screenshot storage: the root assigned
// to the new session, its generation, and the date-folder layout task.

#include "app/assembly/pieces.hpp"
#include "feature/tracking/tracking_state.hpp"
#include "platform/folders/known_folders.hpp"

namespace sorvane::tracking {

class TrackingRecordsPiece final : public assembly::FocusRecordsPiece {
 public:
  TrackingRecordsPiece(std::shared_ptr<TrackingSettingsStateImpl> state, std::optional<async::BlockingPool> blocking,
                       platform::KnownFolders folders)
      : state_(std::move(state)), blocking_(std::move(blocking)),
        app_data_([folders = std::move(folders)] { return folders.local_app_dir(); }) {}

  std::expected<std::filesystem::path, assembly::ScreenshotRootError> assign_screenshot_root(
      const std::filesystem::path& app_data_dir, const std::filesystem::path& screenshot_dir, const ids::Uuid& user,
      const ids::Uuid& device) override;
  std::expected<std::uint64_t, cmd_ctx::CmdError> tracking_generation() override;
  std::optional<async::TaskHandle> start_screenshot_layout_task(platform::Shell& app, db::Pool pool,
                                                                async::CancellationToken token, const ids::Uuid& user,
                                                                std::uint64_t generation) override;
  assembly::HistoryServices start_history_transfers(assembly::HistoryInputs inputs) override;
  std::optional<async::TaskHandle> fold_v1_imported_apps(platform::Shell& app) override;
  std::optional<focus_pipeline::GateContext> screenshot_gate(platform::Shell& app, db::Pool pool, const ids::Uuid& device,
                                                             std::uint64_t generation) override;
  bool commits_drafts() const override { return true; }

 private:
  std::shared_ptr<TrackingSettingsStateImpl> state_;
  std::optional<async::BlockingPool> blocking_;
  std::function<std::optional<std::filesystem::path>()> app_data_;
};

}  // namespace sorvane::tracking
