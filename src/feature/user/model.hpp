#pragma once
// The account's preferences and per-application settings as the client
// keeps them, their JSON forms and argument records, and the conversions
// that normalise what the service sends.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/focus_pipeline/preferences.hpp"
#include "kernel/json/codec.hpp"
#include "sorvane/v1/account_messages.pb.hpp"
#include "sorvane/v1/user_service.pb.hpp"

namespace sorvane::user {

struct UserPreferences {
  std::vector<std::string> focus_app_whitelist;
  std::uint32_t focus_app_limit = 4;
  std::uint32_t afk_threshold_seconds = 30;
  std::string time_zone = "Asia/Shanghai";
  bool notify_pomodoro_complete = true;
  bool notify_daily_summary = true;
  bool notify_focus_app_switch = false;
  bool receive_room_interactions = true;
  bool operator==(const UserPreferences&) const = default;
};

constexpr auto json_form(json::Tag<UserPreferences>) {
  using T = UserPreferences;
  return json::record<T>(
      "UserPreferences", json::field<&T::focus_app_whitelist>("focus_app_whitelist"),
      json::field<&T::focus_app_limit>("focus_app_limit"),
      json::field<&T::afk_threshold_seconds>("afk_threshold_seconds"), json::field<&T::time_zone>("time_zone"),
      json::field<&T::notify_pomodoro_complete>("notify_pomodoro_complete"),
      json::field<&T::notify_daily_summary>("notify_daily_summary"),
      json::field<&T::notify_focus_app_switch>("notify_focus_app_switch"),
      json::field<&T::receive_room_interactions>("receive_room_interactions"));
}

UserPreferences default_user_preferences();

// One compact object, every key present, in field order.
std::string serialize_user_preferences(const UserPreferences& preferences);

// One application's setting, keyed elsewhere by its ASCII-lower-cased
// bundle id.
using LocalAppSetting = focus_pipeline::AppSetting;
using AppSettingsMap = std::unordered_map<std::string, LocalAppSetting>;

// A setting together with its application.
struct AppSettingEntry {
  std::string bundle_id;
  bool allow_screenshot = true;
  bool is_blacklisted = false;
  std::optional<std::string> theme_color;
  bool operator==(const AppSettingEntry&) const = default;

  LocalAppSetting setting() const { return {allow_screenshot, is_blacklisted, theme_color}; }
  static AppSettingEntry of(std::string bundle_id, const LocalAppSetting& s) {
    return {std::move(bundle_id), s.allow_screenshot, s.is_blacklisted, s.theme_color};
  }
};

constexpr auto json_form(json::Tag<AppSettingEntry>) {
  using T = AppSettingEntry;
  return json::record<T>("AppSettingEntry", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::allow_screenshot>("allow_screenshot"),
                         json::field<&T::is_blacklisted>("is_blacklisted"),
                         json::field<&T::theme_color>("theme_color"));
}

// ---- Arguments ---------------------------------------------------------------

struct UpdateProfileArgs {
  std::string display_name;
  bool operator==(const UpdateProfileArgs&) const = default;
};
constexpr auto json_form(json::Tag<UpdateProfileArgs>) {
  using T = UpdateProfileArgs;
  return json::record<T>("UpdateProfileArgs", json::field<&T::display_name>("display_name"));
}

struct UpdatePreferencesArgs {
  std::optional<std::vector<std::string>> focus_app_whitelist;
  std::optional<bool> notify_pomodoro_complete;
  std::optional<bool> notify_daily_summary;
  std::optional<bool> notify_focus_app_switch;
  std::optional<bool> receive_room_interactions;
  bool operator==(const UpdatePreferencesArgs&) const = default;
};
constexpr auto json_form(json::Tag<UpdatePreferencesArgs>) {
  using T = UpdatePreferencesArgs;
  return json::record<T>("UpdatePreferencesArgs",
                         json::field<&T::focus_app_whitelist>("focus_app_whitelist", json::defaulted),
                         json::field<&T::notify_pomodoro_complete>("notify_pomodoro_complete", json::defaulted),
                         json::field<&T::notify_daily_summary>("notify_daily_summary", json::defaulted),
                         json::field<&T::notify_focus_app_switch>("notify_focus_app_switch", json::defaulted),
                         json::field<&T::receive_room_interactions>("receive_room_interactions", json::defaulted));
}

struct UpsertAppSettingArgs {
  std::string bundle_id;
  std::optional<bool> allow_screenshot;
  std::optional<std::string> theme_color;
  bool operator==(const UpsertAppSettingArgs&) const = default;
};
constexpr auto json_form(json::Tag<UpsertAppSettingArgs>) {
  using T = UpsertAppSettingArgs;
  return json::record<T>("UpsertAppSettingArgs", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::allow_screenshot>("allow_screenshot", json::defaulted),
                         json::field<&T::theme_color>("theme_color", json::defaulted));
}

struct SetBlacklistedArgs {
  std::string bundle_id;
  bool is_blacklisted = false;
  bool operator==(const SetBlacklistedArgs&) const = default;
};
constexpr auto json_form(json::Tag<SetBlacklistedArgs>) {
  using T = SetBlacklistedArgs;
  return json::record<T>("SetBlacklistedArgs", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::is_blacklisted>("is_blacklisted"));
}

// ---- Conversions of what the service sends -------------------------------------

// Whitelist without a later entry that repeats an earlier one ignoring ASCII
// case (the first spelling kept); limit 0 gives 8, else 4..8; threshold
// 30..600; an empty time zone "Asia/Shanghai"; the switches as sent.
UserPreferences user_preferences_from_proto(v1::UserPreferences message);

// The whitelist rule above on its own.
std::vector<std::string> dedupe_whitelist(std::vector<std::string> entries);

// The whitelist as the local row stores it: empty entries dropped, ASCII
// lower-cased, repeats dropped (the first kept).
std::vector<std::string> whitelist_for_row(const std::vector<std::string>& entries);

// Bundle id ASCII lower-cased; a colour kept, upper-cased, only as "#" and
// six hexadecimal digits after trimming; the flags as sent.
AppSettingEntry app_setting_from_proto(v1::AppSetting message);

// A setting from the pages: bundle id ASCII lower-cased; the colour trimmed,
// blank as none, ASCII upper-cased; no check of its form.
AppSettingEntry normalize_app_setting(AppSettingEntry entry);

// The colour rule of normalize_app_setting alone.
std::optional<std::string> normalize_theme_color(const std::optional<std::string>& color);

// focus_app_limit read back: 4..8.
std::uint32_t clamp_focus_app_limit(std::int64_t limit);
std::uint32_t clamp_afk_threshold(std::int64_t seconds);

// The part of the whitelist that counts: limit clamped to 4..8, then cut to
// the list.
std::size_t counted_whitelist_entries(const UserPreferences& preferences);

}  // namespace sorvane::user
