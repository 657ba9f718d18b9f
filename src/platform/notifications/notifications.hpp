#pragma once
// The desktop shell's notification facility: one system notification with a
// title and a body, for the application id. Registered as a process state at
// start-up; the notices of the core take it from there.
//
// No notification service of the desktop is wired in this build: the stand-in
// writes each notice to the log, where tests and people see it.

#include <expected>
#include <string>
#include <string_view>

namespace sorvane::platform {

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Nothing, or the facility's error as text.
  virtual std::expected<void, std::string> show(std::string_view app_id, std::string_view title,
                                                std::string_view body) = 0;
};

class LoggedNotifications final : public Notifications {
 public:
  std::expected<void, std::string> show(std::string_view app_id, std::string_view title,
                                        std::string_view body) override;
};

}  // namespace sorvane::platform
