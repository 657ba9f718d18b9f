#pragma once
// What the settings file needs of the stores it does not own, and of the
// session: small ports that the owning features fill. Until they do, the
// stand-ins below read as unavailable, as an unreadable store does.

#include "kernel/cmd_ctx/cmd_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace sorvane::settings_file {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

// Whose session this is; the user feature fills it.
class SignedInUserSource {
 public:
  virtual ~SignedInUserSource() = default;
  // The signed-in user's id, or none while nobody is signed in.
  virtual Awaitable<std::optional<std::string>> signed_in_user() = 0;
};

struct CalendarDevicePreferences {
  bool reminder_participation = false;
  bool reminder_participation_configured = false;
  std::optional<std::uint32_t> quiet_start_minute;
  std::optional<std::uint32_t> quiet_end_minute;
  std::uint32_t visible_day_start_minute = 0;
  std::uint32_t visible_day_end_minute = 1440;
  bool operator==(const CalendarDevicePreferences&) const = default;
};

// This device's calendar preferences, through the calendar's own operations
// (which check the user and the combination).
class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  virtual Awaitable<std::expected<CalendarDevicePreferences, cmd_ctx::CmdError>> get(const std::string& user_id) = 0;
  virtual Awaitable<std::expected<void, cmd_ctx::CmdError>> set(const std::string& user_id,
                                                                const CalendarDevicePreferences& preferences) = 0;
};

struct TimerConfig {
  std::uint32_t duration_minutes = 25;
  std::string session_label;
  std::optional<std::string> selected_preset;
  std::optional<std::string> selected_tag_id;
  std::uint32_t short_break_minutes = 5;
  std::uint32_t long_break_minutes = 15;
  bool operator==(const TimerConfig&) const = default;
};

struct PomodoroConfigArgs {
  std::uint32_t duration_minutes = 0;
  std::string session_label;
  std::optional<std::string> selected_preset;
  std::optional<std::string> selected_tag_id;
  std::optional<std::uint32_t> short_break_minutes;
  std::optional<std::uint32_t> long_break_minutes;
  bool operator==(const PomodoroConfigArgs&) const = default;
};

// The account's pomodoro configuration, through the toolbox's operations.
class PomodoroStore {
 public:
  virtual ~PomodoroStore() = default;
  virtual Awaitable<std::expected<TimerConfig, cmd_ctx::CmdError>> get_timer_config(const std::string& user_id) = 0;
  virtual Awaitable<std::expected<void, cmd_ctx::CmdError>> set_pomodoro_config(const std::string& user_id,
                                                                                const PomodoroConfigArgs& args) = 0;
};

// The account preference the file shows, through the user feature.
class AccountPreferencesStore {
 public:
  virtual ~AccountPreferencesStore() = default;
  virtual Awaitable<std::expected<bool, cmd_ctx::CmdError>> notify_pomodoro_complete(const std::string& user_id) = 0;
  // An update whose only present field is this one.
  virtual Awaitable<std::expected<void, cmd_ctx::CmdError>> set_notify_pomodoro_complete(const std::string& user_id,
                                                                                         bool value) = 0;
};

// Stand-ins: nobody is signed in; each store answers "not_ready".
std::shared_ptr<SignedInUserSource> nobody_signed_in();
std::shared_ptr<CalendarStore> unavailable_calendar_store();
std::shared_ptr<PomodoroStore> unavailable_pomodoro_store();
std::shared_ptr<AccountPreferencesStore> unavailable_account_preferences();

}  // namespace sorvane::settings_file
