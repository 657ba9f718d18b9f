#pragma once
// The drains of the focus pipeline: one task per stream the poll loop and the
// focus tick state produce, turning their output into page events, rows of
// the account database, screenshot captures and signals for the uplinks and
// the toolbox engine. Every drain handles its own failures; those that talk
// to the pages or the uplinks stop once the session is no longer current.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/assembly/pieces.hpp"
#include "app/assembly/preferences.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::assembly {

inline constexpr std::size_t kDraftCapacity = 100;
inline constexpr std::size_t kScreenshotCapacity = 64;
inline constexpr std::size_t kTickCapacity = 64;
inline constexpr std::size_t kDisplaySignalCapacity = 16;
inline constexpr std::size_t kAppProfileCapacity = 64;
inline constexpr std::size_t kSignalCapacity = 8;
inline constexpr std::size_t kRewardCapacity = 8;

boost::asio::awaitable<void> run_display_signal_drain(platform::Shell& app, async::Receiver<DisplaySignal> signals,
                                                      session::SessionCommitGate gate);

// A request that may wait is captured once 400 ms pass without a newer one.
boost::asio::awaitable<void> run_screenshot_drain(async::Receiver<focus_pipeline::ScreenshotRequest> requests,
                                                  focus_pipeline::GateContext context,
                                                  session::SessionCommitGate gate, async::CancellationToken token,
                                                  std::shared_ptr<async::Clock> clock);

struct TickFanOut {
  async::Sender<FocusTickSignal> friend_status;
  async::Sender<FocusTickSignal> toolbox;
  async::Sender<FocusTickSignal> room_focus;
  async::Sender<AppProfileUpdate> app_profiles;
};

boost::asio::awaitable<void> run_tick_drain(platform::Shell& app, async::Receiver<FocusTick> ticks,
                                            session::SessionCommitGate gate, std::shared_ptr<IconsPiece> icons,
                                            std::shared_ptr<AccountPreferencesCache> preferences, TickFanOut out);

// The version resource's description, else its product name, else the file
// name without its extension; none when all are empty.
std::optional<std::string> app_display_name_from_exe(IconsPiece& icons, const std::string& exe_path);

boost::asio::awaitable<void> run_app_profile_drain(async::Receiver<AppProfileUpdate> updates, db::Pool pool,
                                                   std::shared_ptr<IconsPiece> icons, async::BlockingPool blocking,
                                                   std::shared_ptr<async::Clock> clock);

boost::asio::awaitable<void> run_reward_drain(platform::Shell& app, async::Receiver<std::vector<RewardGrant>> grants,
                                              session::SessionCommitGate gate, std::string user_id);

}  // namespace sorvane::assembly
