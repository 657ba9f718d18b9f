#pragma once
// The native update triggers: the network coming back after an outage and
// the machine resuming from sleep each ask the update coordinator for a
// check. Each notification has a source of its own, on a thread of its own:
// a netlink route socket (a default route means internet access, level 3;
// none means no connectivity, level 1), and a resume detector (the boot
// clock running more than 5 s ahead of the monotonic clock since the last
// look means the machine slept: event 18). The callbacks only set state and
// put one wake-up into a channel with room for one, so a burst costs at most
// one extra wake-up; the listener tasks do the rest. A source that cannot be
// started fails open: one warning, and start-up goes on without it.

#include "kernel/async/channel.hpp"
#include "kernel/async/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sorvane::setup {

inline constexpr std::string_view kTriggersTarget = "sorvane_client_lib::app::update_triggers";

// The update coordinator as the triggers reach it. A refusal is its code.
class UpdateTriggerSink {
 public:
  virtual ~UpdateTriggerSink() = default;
  virtual boost::asio::awaitable<std::expected<void, std::string>> network_recovered() = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> system_resumed() = 0;
};

// Until the update coordinator is part of the build: every check is taken.
class StandInTriggerSink final : public UpdateTriggerSink {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> network_recovered() override;
  boost::asio::awaitable<std::expected<void, std::string>> system_resumed() override;
};

using Wake = async::Sender<std::monostate>;

struct NetworkHintContext {
  explicit NetworkHintContext(Wake w) : wake(std::move(w)) {}
  Wake wake;
  std::atomic<std::uint8_t> connectivity{0};  // 0 unknown, 1 online, 2 offline
  std::atomic<bool> recovered{false};
};

// Levels 1, 2 and 5 are offline; 3 and 4 online (recovered when it was
// offline); then one wake-up, dropped when one is waiting.
void on_network_connectivity_hint(NetworkHintContext* context, std::uint32_t level);

struct PowerResumeContext {
  explicit PowerResumeContext(Wake w) : wake(std::move(w)) {}
  Wake wake;
};

// Event types 6, 7, 8 and 18 wake the listener. Always 0.
std::uint32_t on_power_resume(PowerResumeContext* context, std::uint32_t type);

boost::asio::awaitable<void> run_network_recovered_trigger(async::Receiver<std::monostate> wakes,
                                                           std::shared_ptr<UpdateTriggerSink> sink,
                                                           std::shared_ptr<NetworkHintContext> context);
boost::asio::awaitable<void> run_system_resumed_trigger(async::Receiver<std::monostate> wakes,
                                                        std::shared_ptr<UpdateTriggerSink> sink);

// A source of one kind of notification, calling `notify` on its own thread.
class NotificationSource {
 public:
  virtual ~NotificationSource() = default;
  // Fails with an error code (errno) when it cannot start.
  virtual std::expected<void, std::uint32_t> start(std::function<void(std::uint32_t)> notify) = 0;
  // Stops the thread; no notify runs after it returns.
  virtual void stop() = 0;
};

// Routes in the kernel's main table: whether a default route is among them.
// Reports once at start, then after every change.
std::unique_ptr<NotificationSource> netlink_route_source();
// Looks at the two clocks every `interval`.
std::unique_ptr<NotificationSource> resume_detector_source(std::chrono::milliseconds interval = std::chrono::seconds(1));

// Whether the boot clock gained more than 5 s on the monotonic clock between
// two looks (the difference of the two clocks, at each look).
bool resumed_between(std::chrono::nanoseconds earlier_gap, std::chrono::nanoseconds later_gap);

struct TriggerSources {
  std::function<std::unique_ptr<NotificationSource>()> network = &netlink_route_source;
  std::function<std::unique_ptr<NotificationSource>()> power = [] { return resume_detector_source(); };
};

// What keeps the triggers alive; a process state. Releasing it stops the
// network source, then the resume source, then aborts the listeners.
class UpdateTriggerRegistrations {
 public:
  UpdateTriggerRegistrations() = default;
  UpdateTriggerRegistrations(UpdateTriggerRegistrations&&) = default;
  UpdateTriggerRegistrations& operator=(UpdateTriggerRegistrations&&) = default;
  ~UpdateTriggerRegistrations();

  std::unique_ptr<NotificationSource> network;
  std::unique_ptr<NotificationSource> power;
  std::vector<async::TaskHandle> tasks;
};

UpdateTriggerRegistrations register_native_update_triggers(const boost::asio::any_io_executor& executor,
                                                           std::shared_ptr<UpdateTriggerSink> sink,
                                                           const TriggerSources& sources = {});

}  // namespace sorvane::setup
