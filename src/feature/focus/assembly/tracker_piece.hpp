#pragma once
// The focus tracker as sign-in assembly uses it: the crash spool's replay,
// the desktop (opened once for the process and shared with the screenshot
// capture), the display of a sign-in and the poll loops of its supervisor.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "app/assembly/pieces.hpp"
#include "feature/focus/assembly/display_board.hpp"
#include "feature/focus/assembly/policy_reader.hpp"
#include "feature/focus/engine/display.hpp"
#include "feature/focus/platform/media_meter.hpp"
#include "feature/focus/spool/spool.hpp"
#include "kernel/async/blocking.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::focus_assembly {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::focus::assembly";

// The session's spool as the draft drain sees it, with what the poll loop
// needs of it.
class ReplayedSpool final : public draft_persistence::FocusSpool {
 public:
  ReplayedSpool(std::shared_ptr<focus::FocusSpool> spool, std::shared_ptr<focus::SpoolTitleCipher> cipher)
      : spool_(std::move(spool)), cipher_(std::move(cipher)) {}
  void acknowledge_spooled_draft(const ids::Uuid& id) override { spool_->acknowledge_segment(id); }
  const std::shared_ptr<focus::FocusSpool>& spool() const { return spool_; }
  const std::shared_ptr<focus::SpoolTitleCipher>& cipher() const { return cipher_; }

 private:
  std::shared_ptr<focus::FocusSpool> spool_;
  std::shared_ptr<focus::SpoolTitleCipher> cipher_;
};

// The display of one sign-in, shared by its poll loops.
struct TickState {
  ids::Uuid user;
  std::shared_ptr<focus::FocusDisplay> display;
  async::Sender<assembly::DisplaySignal> signals;
};

class TrackerAssembly final : public assembly::FocusTrackerPiece {
 public:
  // `tracking` reads the tracking configuration for the policy; none: the
  // registered configuration file's, when there is one.
  TrackerAssembly(platform::focus::EnvLookup env, std::shared_ptr<async::Clock> clock,
                  std::optional<async::BlockingPool> blocking, TrackingConfigRead tracking = {});

  bool wired() const override { return true; }
  boost::asio::awaitable<std::optional<assembly::SpoolReplay>> replay_spool(
      std::shared_ptr<focus::EncryptionAdapter> adapter, const std::filesystem::path& path,
      async::BlockingPool blocking) override;
  std::vector<std::int32_t> scan_spool_dek_versions(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> header) override;
  std::shared_ptr<void> new_tick_state(const ids::Uuid& user, async::Clock::WallTime now, std::int32_t utc_offset_minutes,
                                       std::uint8_t day_start_hour,
                                       async::Sender<assembly::DisplaySignal> display_signals) override;
  async::JoinHandle<supervise::PollLoopEnd> spawn_poll_loop(platform::Shell& app, assembly::PollLoopBuild build,
                                                             async::CancellationToken token) override;

  // Blocking: the desktop, opened at the first call. A desktop that cannot
  // be tracked stays so; a failed connection is tried again at the next call.
  std::expected<std::shared_ptr<platform::focus::FocusPlatform>, platform::focus::PlatformUnavailable> platform();
  // The display of the session being tracked.
  const DisplayBoard& displays() const { return *board_; }

 private:
  boost::asio::awaitable<supervise::PollLoopEnd> run_loop(assembly::PollLoopBuild build, async::CancellationToken token,
                                                          boost::asio::any_io_executor executor,
                                                          std::shared_ptr<WhitelistSource> whitelist,
                                                          TrackingConfigRead tracking);
  std::shared_ptr<focus::MediaProbe> media();

  platform::focus::EnvLookup env_;
  std::shared_ptr<async::Clock> clock_;
  std::optional<async::BlockingPool> blocking_;
  TrackingConfigRead tracking_;
  std::mutex mutex_;
  std::shared_ptr<TrackingConfigFile> registered_config_;  // over the registered file, once asked for
  std::shared_ptr<platform::focus::FocusPlatform> platform_;
  std::optional<platform::focus::PlatformUnavailable> unsupported_;
  std::shared_ptr<focus::MediaProbe> media_;
  std::shared_ptr<DisplayBoard> board_ = std::make_shared<DisplayBoard>();
};

}  // namespace sorvane::focus_assembly
