#pragma once
// The power notifications' effect on the session flags, and the
// process-wide "system resumed" signal that event-stream connectors wait on:
// resumes less than 5 s apart are published once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "kernel/async/clock.hpp"
#include "kernel/async/watch.hpp"
#include "platform/focus/session_flags.hpp"

namespace sorvane::focus {

class SystemResumedSignal {
 public:
  SystemResumedSignal();
  // Raises the counter and wakes every subscriber, unless the last
  // publication lies less than 5 whole seconds back. True when published.
  bool publish(async::Clock::Instant now);
  async::WatchReceiver<std::uint64_t> subscribe() const;

 private:
  std::mutex mutex_;
  std::optional<async::Clock::Instant> last_;
  async::Watch<std::uint64_t> watch_;
};

// The process's one signal, made on first use.
SystemResumedSignal& system_resumed_signal();
// Publishes a resume now (the machine's steady clock). Never fails.
void signal_system_resumed();

// Power notification codes as the system hands them to the callbacks.
namespace power_event {
inline constexpr std::uint32_t suspend = 4;
inline constexpr std::uint32_t resume_critical = 6;
inline constexpr std::uint32_t resume_suspend = 7;
inline constexpr std::uint32_t resume_standby = 8;
inline constexpr std::uint32_t resume_automatic = 0x12;
inline constexpr std::uint32_t setting_change = 0x8013;
}  // namespace power_event

// The session display status setting, {2B84C20E-AD23-4DDF-93DB-05FFBD7EFCA5}
// in its byte form.
inline constexpr std::uint8_t kSessionDisplayStatus[16] = {0x0E, 0xC2, 0x84, 0x2B, 0x23, 0xAD, 0xDF, 0x4D,
                                                           0x93, 0xDB, 0x05, 0xFF, 0xBD, 0x7E, 0xFC, 0xA5};

struct PowerSetting {
  std::span<const std::uint8_t, 16> id;
  std::span<const std::uint8_t> data;
};

// Callbacks of the suspend/resume and display notifications; both return 0
// and ignore a missing context.
std::uint32_t on_suspend_resume(platform::focus::SessionWatchFlags* flags, std::uint32_t type, std::uint32_t tick,
                                SystemResumedSignal& signal, async::Clock::Instant now);
std::uint32_t on_display_status(platform::focus::SessionWatchFlags* flags, std::uint32_t type,
                                const PowerSetting* setting, std::uint32_t tick);

}  // namespace sorvane::focus
