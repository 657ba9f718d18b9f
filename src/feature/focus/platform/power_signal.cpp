#include "feature/focus/platform/power_signal.hpp"

#include <algorithm>

namespace sorvane::focus {

SystemResumedSignal::SystemResumedSignal() : watch_(async::Watch<std::uint64_t>::create(0)) {}

bool SystemResumedSignal::publish(async::Clock::Instant now) {
  std::lock_guard lock(mutex_);
  if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_).count() < 5) return false;
  last_ = now;
  watch_.sender.send(watch_.sender.borrow() + 1);
  return true;
}

async::WatchReceiver<std::uint64_t> SystemResumedSignal::subscribe() const { return watch_.sender.subscribe(); }

SystemResumedSignal& system_resumed_signal() {
  static SystemResumedSignal* signal = new SystemResumedSignal();  // lives until exit
  return *signal;
}

void signal_system_resumed() { system_resumed_signal().publish(std::chrono::steady_clock::now()); }

std::uint32_t on_suspend_resume(platform::focus::SessionWatchFlags* flags, std::uint32_t type, std::uint32_t tick,
                                SystemResumedSignal& signal, async::Clock::Instant now) {
  if (!flags) return 0;
  switch (type) {
    case power_event::suspend:
      platform::focus::note_suspend(*flags, tick);
      break;
    case power_event::resume_critical:
    case power_event::resume_suspend:
    case power_event::resume_standby:
    case power_event::resume_automatic:
      platform::focus::note_resume(*flags);
      signal.publish(now);
      break;
    default:
      break;
  }
  return 0;
}

std::uint32_t on_display_status(platform::focus::SessionWatchFlags* flags, std::uint32_t type,
                                const PowerSetting* setting, std::uint32_t tick) {
  if (type != power_event::setting_change || !setting || !flags || setting->data.size() < 4) return 0;
  if (!std::equal(setting->id.begin(), setting->id.end(), std::begin(kSessionDisplayStatus))) return 0;
  const std::uint32_t state = static_cast<std::uint32_t>(setting->data[0]) | (setting->data[1] << 8) |
                              (setting->data[2] << 16) | (static_cast<std::uint32_t>(setting->data[3]) << 24);
  platform::focus::note_display_state(*flags, state, tick);
  return 0;
}

}  // namespace sorvane::focus
