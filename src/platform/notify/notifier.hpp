#pragma once
// Desktop notifications: the freedesktop notification service
// ("org.freedesktop.Notifications") on the user's session bus, reached over
// sd-bus. Every call blocks its thread for at most the call limit, so the
// alert thread is the only caller; clicks and closes come back as signals
// on a thread of the notifier's own.
//
//   auto notifier = notify::open_session_notifier();
//   notifier->set_events({.action_invoked = ..., .closed = ...});
//   auto caps = notifier->capabilities();          // ["actions", "body", ...]
//   auto id = notifier->notify(notification);      // the service's id
//
// A failure is a text: "notification service unavailable: " and the D-Bus
// error name (no bus, no service, no answer in time).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform::notify {

inline constexpr std::string_view kUnavailablePrefix = "notification service unavailable: ";
inline constexpr std::chrono::milliseconds kCallLimit{2000};

// One notification as the service's Notify call takes it.
struct Notification {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string summary;
  std::string body;
  // Key and label of each button; the key "default" is a click on the body.
  std::vector<std::pair<std::string, std::string>> actions;
  bool suppress_sound = true;
  std::string desktop_entry;
  // 0: never expires; -1: the service decides.
  std::int32_t expire_timeout_ms = -1;

  bool operator==(const Notification&) const = default;
};

// What the service reports about notifications: a button or the body was
// clicked (ActionInvoked), or the notification went away (NotificationClosed,
// with the reason: 1 expired, 2 dismissed by the user, 3 closed by a call,
// 4 other).
struct NotifierEvents {
  std::function<void(std::uint32_t id, std::string action)> action_invoked;
  std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // The service's capabilities ("actions", "body-markup", ...).
  virtual std::expected<std::vector<std::string>, std::string> capabilities() = 0;
  // Shows the notification; the id the service gave it.
  virtual std::expected<std::uint32_t, std::string> notify(const Notification& notification) = 0;
  // Takes the notification off the screen.
  virtual std::expected<void, std::string> close(std::uint32_t id) = 0;
  // Where the signals go; set once, before the first notification. The
  // handlers run on the notifier's thread and must not call it back.
  virtual void set_events(NotifierEvents events) = 0;
};

struct SessionNotifierOptions {
  // How long a call waits for the service.
  std::chrono::milliseconds call_limit = kCallLimit;
};

// The service on the session bus; connects on first use and again after the
// connection broke. Signals are taken only from the service's bus name.
std::shared_ptr<DesktopNotifier> open_session_notifier(SessionNotifierOptions options = {});

}  // namespace sorvane::platform::notify
