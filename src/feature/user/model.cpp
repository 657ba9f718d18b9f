#include "feature/user/model.hpp"

#include <algorithm>
#include <unordered_set>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::user {

UserPreferences default_user_preferences() { return UserPreferences{}; }

std::string serialize_user_preferences(const UserPreferences& preferences) { return json::encode(preferences); }

std::vector<std::string> dedupe_whitelist(std::vector<std::string> entries) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (std::string& entry : entries) {
    if (!seen.insert(text::ascii_lowercase(entry)).second) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> whitelist_for_row(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (entry.empty()) continue;
    std::string lowered = text::ascii_lowercase(entry);
    if (std::find(out.begin(), out.end(), lowered) != out.end()) continue;
    out.push_back(std::move(lowered));
  }
  return out;
}

std::uint32_t clamp_focus_app_limit(std::int64_t limit) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit, 4, 8)); }

std::uint32_t clamp_afk_threshold(std::int64_t seconds) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 30, 600));
}

UserPreferences user_preferences_from_proto(v1::UserPreferences message) {
  UserPreferences out;
  out.focus_app_whitelist = dedupe_whitelist(std::move(message.focus_app_whitelist));
  out.focus_app_limit = message.focus_app_limit == 0 ? 8 : clamp_focus_app_limit(message.focus_app_limit);
  out.afk_threshold_seconds = clamp_afk_threshold(message.afk_threshold_seconds);
  out.time_zone = message.time_zone.empty() ? std::string("Asia/Shanghai") : std::move(message.time_zone);
  out.notify_pomodoro_complete = message.notify_pomodoro_complete;
  out.notify_daily_summary = message.notify_daily_summary;
  out.notify_focus_app_switch = message.notify_focus_app_switch;
  out.receive_room_interactions = message.receive_room_interactions;
  return out;
}

AppSettingEntry app_setting_from_proto(v1::AppSetting message) {
  AppSettingEntry out;
  out.bundle_id = text::ascii_lowercase(std::move(message.bundle_id));
  out.allow_screenshot = message.allow_screenshot;
  out.is_blacklisted = message.is_blacklisted;
  if (message.theme_color) {
    const std::string_view color = text::trim_unicode(*message.theme_color);
    const bool hex = color.size() == 7 && color[0] == '#' &&
                     std::all_of(color.begin() + 1, color.end(), [](char c) { return text::hex_value(c) >= 0; });
    if (hex) out.theme_color = text::ascii_uppercase(std::string(color));
  }
  return out;
}

std::optional<std::string> normalize_theme_color(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*color);
  if (trimmed.empty()) return std::nullopt;
  return text::ascii_uppercase(std::string(trimmed));
}

AppSettingEntry normalize_app_setting(AppSettingEntry entry) {
  entry.bundle_id = text::ascii_lowercase(std::move(entry.bundle_id));
  entry.theme_color = normalize_theme_color(entry.theme_color);
  return entry;
}

std::size_t counted_whitelist_entries(const UserPreferences& preferences) {
  return std::min<std::size_t>(clamp_focus_app_limit(preferences.focus_app_limit),
                               preferences.focus_app_whitelist.size());
}

}  // namespace sorvane::user
