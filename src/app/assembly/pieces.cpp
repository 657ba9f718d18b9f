#include "app/assembly/pieces.hpp"

#include "app/assembly/spool_replay.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kNotBuilt = "not part of this build";
}

// ---- Focus tracker ----

asio::awaitable<std::optional<SpoolReplay>> FocusTrackerPiece::replay_spool(std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                                            const std::filesystem::path& path,
                                                                            async::BlockingPool blocking) {
  co_return co_await replay_spool_by_steps(shared_from_this(), std::move(adapter), path, std::move(blocking));
}

std::vector<std::int32_t> FocusTrackerPiece::scan_spool_dek_versions(const std::filesystem::path&,
                                                                     std::span<const std::uint8_t>) {
  return {};
}
std::expected<std::shared_ptr<void>, std::string> FocusTrackerPiece::claim_spool_path(const std::filesystem::path&) {
  return std::unexpected(std::string(kNotBuilt));
}
std::expected<LoadedSpool, std::string> FocusTrackerPiece::load_spool_frames(const std::filesystem::path&,
                                                                             std::span<const std::uint8_t>) {
  return std::unexpected(std::string(kNotBuilt));
}
SpoolDecoded FocusTrackerPiece::decode_spool_record(std::span<const std::uint8_t>) { return {}; }
std::expected<SpoolSegment, std::string> FocusTrackerPiece::spool_record_to_segment(const SpoolRecord&,
                                                                                    const std::string&, std::any&) {
  return std::unexpected(std::string(kNotBuilt));
}
std::expected<std::shared_ptr<draft_persistence::FocusSpool>, std::string> FocusTrackerPiece::finish_spool_replay(
    LoadedSpool, std::vector<ReplayedFrame>, std::vector<SpoolFrame>, std::uint64_t, std::size_t,
    std::shared_ptr<focus::SpoolTitleCipher>, std::shared_ptr<void>) {
  return std::unexpected(std::string(kNotBuilt));
}
std::shared_ptr<void> FocusTrackerPiece::new_tick_state(const ids::Uuid&, async::Clock::WallTime, std::int32_t,
                                                        std::uint8_t, async::Sender<DisplaySignal>) {
  return nullptr;
}
async::JoinHandle<supervise::PollLoopEnd> FocusTrackerPiece::spawn_poll_loop(platform::Shell& app, PollLoopBuild,
                                                                             async::CancellationToken) {
  // Never called while not wired; an unsupported loop if it is.
  return async::spawn(app.executor(), "focus.poll_loop",
                      []() -> asio::awaitable<supervise::PollLoopEnd> { co_return supervise::PollLoopEnd::Unsupported; });
}

// ---- Focus records ----

std::expected<std::filesystem::path, ScreenshotRootError> FocusRecordsPiece::assign_screenshot_root(
    const std::filesystem::path&, const std::filesystem::path&, const ids::Uuid&, const ids::Uuid&) {
  return std::unexpected(ScreenshotRootError{"not_ready", "screenshot storage is " + std::string(kNotBuilt)});
}
std::expected<std::uint64_t, cmd_ctx::CmdError> FocusRecordsPiece::tracking_generation() {
  return std::unexpected(cmd_ctx::CmdError{"not_ready", "追踪设置尚未就绪，请先完成登录", std::nullopt});
}
std::optional<async::TaskHandle> FocusRecordsPiece::start_screenshot_layout_task(platform::Shell&, db::Pool,
                                                                                 async::CancellationToken,
                                                                                 const ids::Uuid&, std::uint64_t) {
  return std::nullopt;
}
std::optional<focus_pipeline::GateContext> FocusRecordsPiece::screenshot_gate(platform::Shell&, db::Pool,
                                                                              const ids::Uuid&, std::uint64_t) {
  return std::nullopt;
}
HistoryServices FocusRecordsPiece::start_history_transfers(HistoryInputs) { return {}; }
std::optional<async::TaskHandle> FocusRecordsPiece::fold_v1_imported_apps(platform::Shell&) { return std::nullopt; }

// ---- Runtime features ----

asio::awaitable<void> ActivityTagsPiece::clear_slots() { co_return; }
asio::awaitable<Prepared> ActivityTagsPiece::prepare(FeatureInputs, std::shared_ptr<void>, bool, PayloadNotifier,
                                                     PayloadNotifier) {
  co_return Prepared{};
}
asio::awaitable<void> NotesPiece::clear_context_slot() { co_return; }
asio::awaitable<Prepared> NotesPiece::prepare(FeatureInputs, Notifier) { co_return Prepared{}; }
asio::awaitable<void> ToolboxPiece::clear_context_slot() { co_return; }
asio::awaitable<Prepared> ToolboxPiece::prepare(FeatureInputs) { co_return Prepared{}; }
asio::awaitable<void> CalendarPiece::clear_context_slot() { co_return; }
asio::awaitable<Prepared> CalendarPiece::prepare(FeatureInputs, Notifier, Notifier) { co_return Prepared{}; }

// ---- Notification centre and user context ----

asio::awaitable<void> NotificationPiece::publish_context(std::shared_ptr<const SessionContext>, TokenSource,
                                                         async::CancellationToken) {
  co_return;
}
asio::awaitable<std::expected<void, cmd_ctx::CmdError>> NotificationPiece::start_user_stream(platform::Shell&) {
  co_return std::unexpected(
      cmd_ctx::CmdError{"not_ready", "notification feature 未就绪（未登录或 NotifState 未注入）", std::nullopt});
}
asio::awaitable<void> UserContextPiece::publish_context(std::shared_ptr<const SessionContext>, TokenSource, db::Pool) {
  co_return;
}

// ---- Windows ----

asio::awaitable<std::expected<void, std::string>> WindowsPiece::show_floating_at_sign_in(platform::Shell&) {
  co_return std::unexpected(std::string(kNotBuilt));
}
std::expected<void, std::string> WindowsPiece::build_widget_window(platform::Shell&) {
  return std::unexpected(std::string(kNotBuilt));
}
std::expected<void, std::string> WindowsPiece::build_topbar_window(platform::Shell&) {
  return std::unexpected(std::string(kNotBuilt));
}
std::expected<bool, std::string> WindowsPiece::prewarm_tray_menu(platform::Shell&) { return false; }

}  // namespace sorvane::assembly
