#pragma once
// The desktop shell's notification facility: one system notification with a
// title and a body, for the application id. Registered as a process state at
// start-up; the notices of the core take it from there.
//
// On this desktop it is the freedesktop notification service on the session
// bus; the logged form writes each notice to the log instead, for a build or
// a test without a desktop.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace sorvane::platform {

namespace notify {
class DesktopNotifier;
}

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Nothing, or the facility's error as text. May block up to the
  // service's call limit: call it off the runtime's workers.
  virtual std::expected<void, std::string> show(std::string_view app_id, std::string_view title,
                                                std::string_view body) = 0;
};

class LoggedNotifications final : public Notifications {
 public:
  std::expected<void, std::string> show(std::string_view app_id, std::string_view title,
                                        std::string_view body) override;
};

// Through the notification service; without a bus or a service, its error.
class DesktopNotifications final : public Notifications {
 public:
  explicit DesktopNotifications(std::shared_ptr<notify::DesktopNotifier> notifier);
  std::expected<void, std::string> show(std::string_view app_id, std::string_view title,
                                        std::string_view body) override;

 private:
  std::shared_ptr<notify::DesktopNotifier> notifier_;
};

}  // namespace sorvane::platform
