#include "platform/notify/presence.hpp"

#include <array>

namespace sorvane::platform::notify {

std::string_view presence_name(NotificationPresence presence) {
  static constexpr std::array<std::string_view, 3> kNames{"Normal", "Fullscreen", "Presenting"};
  return kNames.at(static_cast<std::size_t>(presence));
}

}  // namespace sorvane::platform::notify
