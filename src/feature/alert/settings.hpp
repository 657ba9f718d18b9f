#pragma once
// The alert settings: the "alerts" table of "config.toml" as the pages see
// and change it, and the custom sound that the user imports into the
// program's "sounds" folder.

#include "feature/alert/alert.hpp"
#include "feature/alert/sounds.hpp"
#include "feature/config/config_file.hpp"
#include "kernel/json/codec.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::platform {
class Shell;
}

namespace sorvane::alert {

class AlertState;

// What "alert_settings_set" changes; absent or null leaves a setting alone.
// The array form may stop after any element.
struct AlertSettingsPatch {
  std::optional<std::string> style;
  std::optional<std::uint8_t> volume;
  std::optional<std::string> pomodoro_sound;
  std::optional<std::string> pomodoro_break_sound;
  std::optional<std::string> reminder_sound;
  std::optional<std::string> calendar_sound;
  std::optional<bool> timer_alerts;
  std::optional<bool> pomodoro_break_alert;
  std::optional<bool> reminder_alert;
  std::optional<bool> message_popups;
  std::optional<bool> popup_friends;
  std::optional<bool> popup_activity;
  std::optional<bool> popup_market;
  std::optional<bool> popup_official;
  std::optional<bool> achievement_popup;
  bool operator==(const AlertSettingsPatch&) const = default;
};

constexpr auto json_form(json::Tag<AlertSettingsPatch>) {
  using T = AlertSettingsPatch;
  constexpr auto opt = json::defaulted;
  return json::record<T>(
      "AlertSettingsArgs", json::field<&T::style>("style", opt), json::field<&T::volume>("volume", opt),
      json::field<&T::pomodoro_sound>("pomodoro_sound", opt),
      json::field<&T::pomodoro_break_sound>("pomodoro_break_sound", opt),
      json::field<&T::reminder_sound>("reminder_sound", opt), json::field<&T::calendar_sound>("calendar_sound", opt),
      json::field<&T::timer_alerts>("timer_alerts", opt),
      json::field<&T::pomodoro_break_alert>("pomodoro_break_alert", opt),
      json::field<&T::reminder_alert>("reminder_alert", opt), json::field<&T::message_popups>("message_popups", opt),
      json::field<&T::popup_friends>("popup_friends", opt), json::field<&T::popup_activity>("popup_activity", opt),
      json::field<&T::popup_market>("popup_market", opt), json::field<&T::popup_official>("popup_official", opt),
      json::field<&T::achievement_popup>("achievement_popup", opt));
}

// The settings as the pages see them.
struct AlertSettingsView {
  std::string style;
  std::uint8_t volume = 0;
  std::string pomodoro_sound;
  std::string pomodoro_break_sound;
  std::string reminder_sound;
  std::string calendar_sound;
  std::optional<std::string> custom_sound_name;
  std::vector<std::string> sounds;
  std::string system;  // "enabled", "disabled" or "unknown"
  bool timer_alerts = true;
  bool pomodoro_break_alert = true;
  bool reminder_alert = true;
  bool message_popups = true;
  bool popup_friends = true;
  bool popup_activity = true;
  bool popup_market = true;
  bool popup_official = true;
  bool achievement_popup = true;
  bool operator==(const AlertSettingsView&) const = default;
};

constexpr auto json_form(json::Tag<AlertSettingsView>) {
  using T = AlertSettingsView;
  return json::record<T>(
      "AlertSettingsView", json::field<&T::style>("style"), json::field<&T::volume>("volume"),
      json::field<&T::pomodoro_sound>("pomodoro_sound"), json::field<&T::pomodoro_break_sound>("pomodoro_break_sound"),
      json::field<&T::reminder_sound>("reminder_sound"), json::field<&T::calendar_sound>("calendar_sound"),
      json::field<&T::custom_sound_name>("custom_sound_name"), json::field<&T::sounds>("sounds"),
      json::field<&T::system>("system"), json::field<&T::timer_alerts>("timer_alerts"),
      json::field<&T::pomodoro_break_alert>("pomodoro_break_alert"),
      json::field<&T::reminder_alert>("reminder_alert"), json::field<&T::message_popups>("message_popups"),
      json::field<&T::popup_friends>("popup_friends"), json::field<&T::popup_activity>("popup_activity"),
      json::field<&T::popup_market>("popup_market"), json::field<&T::popup_official>("popup_official"),
      json::field<&T::achievement_popup>("achievement_popup"));
}

// A change of the alerts table.
using AlertsUpdate = std::function<void(config::AlertsConfig&)>;

// One pass of the configuration's save cycle that changes the alerts table:
// normalised before and after the change. Blocking.
std::expected<config::AlertsConfig, config::ConfigError> update_alerts_config(config::ConfigFile& file,
                                                                                const AlertsUpdate& change);

// The patch's settings onto `alerts` (volume limited to 100).
void apply_alert_settings_patch(config::AlertsConfig& alerts, const AlertSettingsPatch& patch);

// "invalid_sound" (checked first) or "invalid_style" when the patch holds a
// value that no setting takes.
std::optional<std::string> check_alert_settings_patch(const AlertSettingsPatch& patch);

// The six built-in ids, then each system sound id whose file exists.
std::vector<std::string> available_sound_ids(const SystemSounds& system);

// The view of `alerts`; asks the alert thread about the desktop's
// notification service (at most 2 s).
boost::asio::awaitable<AlertSettingsView> build_alert_settings_view(AlertState& state,
                                                                    const config::AlertsConfig& alerts);
// Sends "alert:settings-changed" with the view to every window (a failure
// is logged and nothing else).
void emit_alert_settings_changed(platform::Shell& app, const AlertSettingsView& view);

// load_alerts_config as a job of the blocking pool; the defaults when the
// job itself fails.
boost::asio::awaitable<config::AlertsConfig> read_alerts_settings(platform::Shell& app, const AlertState& state);

// The device's configuration file; none where no such state is registered.
std::shared_ptr<config::ConfigFile> config_file_of(platform::Shell& app);

// ---- Commands -------------------------------------------------------------------
// Failures are bare strings: "invalid_sound", "invalid_style", "save_failed",
// "alert_worker_failed".

boost::asio::awaitable<std::expected<AlertSettingsView, std::string>> alert_settings_get(
    std::reference_wrapper<platform::Shell> app, std::shared_ptr<AlertState> state);
boost::asio::awaitable<std::expected<AlertSettingsView, std::string>> alert_settings_set(
    std::reference_wrapper<platform::Shell> app, std::shared_ptr<AlertState> state, AlertSettingsPatch patch);

// The custom sound: picked in the open-file dialog, copied into the sounds
// folder as "custom.<ext>" (at most 5 MiB, regular files only), recorded in
// the settings. Failures: "dialog_failed", "file_unreadable",
// "unsupported_format", "file_too_large", "no_data_dir", "copy_failed",
// "save_failed", "alert_worker_failed".
boost::asio::awaitable<std::expected<AlertSettingsView, std::string>> alert_sound_import(
    std::reference_wrapper<platform::Shell> app, std::shared_ptr<AlertState> state);
boost::asio::awaitable<std::expected<AlertSettingsView, std::string>> alert_sound_clear_custom(
    std::reference_wrapper<platform::Shell> app, std::shared_ptr<AlertState> state);
// Plays a sound id once at `volume` (limited to 100); "invalid_sound".
boost::asio::awaitable<std::expected<void, std::string>> alert_sound_preview(std::reference_wrapper<platform::Shell> app,
                                                                             std::shared_ptr<AlertState> state,
                                                                             std::string sound, std::uint8_t volume);

inline constexpr std::uintmax_t kCustomSoundLimit = 5'242'880;

// Copies from one descriptor to another, refusing with "file_too_large" as
// soon as more than `limit` bytes came (a file that grew after it was
// measured), or "copy_failed".
std::expected<void, std::string> copy_at_most(int from, int to, std::uintmax_t limit);

// The name shown for a picked file: its own name, invalid UTF-8 replaced,
// cut to 80 characters.
std::string custom_sound_display_name(std::string_view file_name);

}  // namespace sorvane::alert
