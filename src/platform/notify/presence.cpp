#include "platform/notify/presence.hpp"

namespace sorvane::platform::notify {

std::string_view presence_name(NotificationPresence presence) {
  switch (presence) {
    case NotificationPresence::Fullscreen:
      return "Fullscreen";
    case NotificationPresence::Presenting:
      return "Presenting";
    case NotificationPresence::Normal:
      break;
  }
  return "Normal";
}

}  // namespace sorvane::platform::notify
