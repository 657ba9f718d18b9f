#include "platform/notifications/notifications.hpp"

#include "kernel/logging/log.hpp"

namespace sorvane::platform {

std::expected<void, std::string> LoggedNotifications::show(std::string_view app_id, std::string_view title,
                                                           std::string_view body) {
  SLOG_INFO("sorvane_client_lib::platform::notifications", "desktop notice", {"app_id", app_id}, {"title", title},
            {"body", body});
  return {};
}

}  // namespace sorvane::platform
