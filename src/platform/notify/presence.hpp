#pragma once
// Whether the user is in a state where alerts should stay quiet. A Linux
// desktop offers no common "presenting" or "full-screen" query, so the
// desktop's answer is always normal; tests script the other states.

#include <cstdint>
#include <memory>
#include <string_view>

namespace sorvane::platform::notify {

enum class NotificationPresence : std::uint8_t { Normal = 0, Fullscreen = 1, Presenting = 2 };

// "Normal", "Fullscreen", "Presenting": the names the logs print.
std::string_view presence_name(NotificationPresence presence);

class PresenceProvider {
 public:
  virtual ~PresenceProvider() = default;
  virtual NotificationPresence presence() = 0;
};

class DesktopPresence final : public PresenceProvider {
 public:
  NotificationPresence presence() override { return NotificationPresence::Normal; }
};

}  // namespace sorvane::platform::notify
