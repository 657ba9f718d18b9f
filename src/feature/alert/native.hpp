#pragma once
// The alert thread "sorvane-alerts": every request to the desktop's
// notification service and sound server goes through it, one at a time, in
// the order the requests were put. It keeps the notifications it showed (at
// most 64, one per tag) so that their clicks and closes find their alert,
// and the sound that plays (at most 8 seconds, cut off by the next one).
//
// The request functions may be called from any task; those that wait give
// up after their deadline on the caller's clock. The thread starts with the
// first request.

#include "feature/alert/alert.hpp"
#include "feature/alert/sounds.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/ui_language/ui_language.hpp"
#include "platform/notify/audio.hpp"
#include "platform/notify/notifier.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvane::alert {

inline constexpr std::chrono::seconds kToastDeadline{2};
inline constexpr std::chrono::seconds kSettingDeadline{2};
inline constexpr std::chrono::seconds kStopDeadline{1};
inline constexpr std::chrono::seconds kSoundLimit{8};
inline constexpr std::size_t kKeptNotifications = 64;
inline constexpr std::string_view kNotificationAppName = "Sorvane";

// What a desktop notification of an alert shows.
struct ToastContent {
  AlertKind kind = AlertKind::test;
  std::string title;
  std::string body;
  ui_language::UiLanguage language = ui_language::UiLanguage::simplified_chinese;
};

struct ToastRequest {
  std::string app_id;
  ToastContent content;
  std::string tag;
  // Called with the key of the clicked button ("default" for the body).
  std::function<void(std::string)> on_activated;
  // Called when the notification goes away, whatever the reason.
  std::function<void()> on_dismissed;
};

// The service's answer to the question whether the program may notify.
enum class NotificationSetting : std::uint8_t { enabled = 0, disabled = 1, unknown = 2 };

// Quotation marks, ampersands, apostrophes and angle brackets as entities;
// control characters other than tab and line feed dropped.
std::string xml_escape(std::string_view text);

// The toast document of the desktop shell's notification format, as the
// pages' own notification code knows it: kept as a pure function.
std::string build_toast_xml(AlertKind kind, std::string_view title, std::string_view body,
                            ui_language::UiLanguage language);

// The notification the desktop service is sent for an alert: summary =
// title; the body only when not blank, escaped when the service takes
// markup; the kind's buttons and "default" (the body) when it takes actions;
// no sound of its own; expiring after 25 s for reminders and achievements,
// never for the others.
platform::notify::Notification build_desktop_notification(const ToastContent& content,
                                                          const std::vector<std::string>& capabilities,
                                                          std::uint32_t replaces_id, std::string_view app_id);

// The action of a clicked button: "dismiss", "snooze" and "start_focus" as
// themselves, everything else (the body's "default" too) as open.
AlertAction action_of_activation(std::string_view text);

class AlertThread {
 public:
  struct Ports {
    std::shared_ptr<platform::notify::DesktopNotifier> notifier;
    std::shared_ptr<platform::notify::AudioSink> sink;
    // Runs `due` once `after` has passed (on the program's clock).
    std::function<void(std::chrono::nanoseconds after, std::function<void()> due)> schedule;
    // Starts the thread; the default names it "sorvane-alerts". Throwing
    // means it could not be started.
    std::function<std::thread(std::function<void()>)> start;
  };

  explicit AlertThread(Ports ports);
  ~AlertThread();
  AlertThread(const AlertThread&) = delete;
  AlertThread& operator=(const AlertThread&) = delete;

  // Success, or "alert worker unavailable", "alert worker stopped", "toast
  // timed out", or the service's failure text.
  boost::asio::awaitable<std::expected<void, std::string>> show_toast(ToastRequest request, async::Clock& clock,
                                                                       async::Clock::Duration deadline = kToastDeadline);
  void remove_alert_toast(std::string app_id, std::string tag);
  boost::asio::awaitable<NotificationSetting> query_notification_setting(std::string app_id, async::Clock& clock);
  boost::asio::awaitable<void> stop_alert_sound(async::Clock& clock);
  void play_sound_source(SoundSource source, double gain);

  struct Queue;

 private:
  // The queue once the thread runs; null when it could not start.
  std::shared_ptr<Queue> ready();

  Ports ports_;
  std::once_flag started_;
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

// Plays a sound id at `volume` (0 to 100) with the settings at hand: the
// custom sound is the file named by the settings in `sounds_dir`. True when
// a sound was handed to the thread. Blocking (checks files, may synthesise).
bool play_alert_sound(AlertThread& thread, std::string_view sound_id, std::uint8_t volume,
                      const config::AlertsConfig& settings, const std::optional<std::filesystem::path>& sounds_dir,
                      const SystemSounds& system = {});

}  // namespace sorvane::alert
