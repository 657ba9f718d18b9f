#include "platform/notifications/notifications.hpp"

#include <utility>

#include "kernel/logging/log.hpp"
#include "platform/notify/notifier.hpp"

namespace sorvane::platform {

std::expected<void, std::string> LoggedNotifications::show(std::string_view app_id, std::string_view title,
                                                           std::string_view body) {
  SLOG_INFO("sorvane_client_lib::platform::notifications", "desktop notice", {"app_id", app_id}, {"title", title},
            {"body", body});
  return {};
}

DesktopNotifications::DesktopNotifications(std::shared_ptr<notify::DesktopNotifier> notifier)
    : notifier_(std::move(notifier)) {}

std::expected<void, std::string> DesktopNotifications::show(std::string_view app_id, std::string_view title,
                                                            std::string_view body) {
  notify::Notification n;
  n.app_name = std::string(title);
  n.summary = std::string(title);
  n.body = std::string(body);
  n.desktop_entry = std::string(app_id);
  auto shown = notifier_->notify(n);
  if (!shown) return std::unexpected(std::move(shown.error()));
  SLOG_INFO("sorvane_client_lib::platform::notifications", "desktop notice", {"app_id", app_id}, {"id", *shown});
  return {};
}

}  // namespace sorvane::platform
