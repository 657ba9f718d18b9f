#pragma once
// The device configuration "config.toml": its tables as plain values. Each
// load gives a fresh copy; nothing is cached between uses.

#include "kernel/toml/toml.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::config {

inline constexpr std::size_t kMaxThemePresets = 8;
inline constexpr std::size_t kMaxPresetIdChars = 64;
inline constexpr std::size_t kMaxPresetNameChars = 20;

struct CustomThemeConfig {
  std::string accent;
  std::string canvas;
  std::string surface;
  std::optional<std::string> secondary;
  std::optional<std::string> secondary_accent;
  std::optional<std::string> highlight;
  std::optional<std::string> foreground;
  std::optional<std::string> accent_foreground;

  bool operator==(const CustomThemeConfig&) const = default;
};

struct ThemePresetConfig {
  std::string id;
  std::string name;
  CustomThemeConfig theme;

  bool operator==(const ThemePresetConfig&) const = default;
};

enum class ToolboxEntry : std::uint8_t { floating, sidebar };

struct AppearanceConfig {
  std::string skin_id = "default";
  std::string reward_scene_id = "original";
  double opacity = 1.0;
  std::string locale = "system";
  ToolboxEntry toolbox_entry = ToolboxEntry::floating;
  std::optional<CustomThemeConfig> custom_theme;
  bool room_interaction_quiet = false;
  double ui_scale = 1.0;
  std::optional<bool> ui_scale_mode_auto;
  std::vector<ThemePresetConfig> theme_presets;

  bool operator==(const AppearanceConfig&) const = default;
};

struct FloatingConfig {
  bool visible = true;
  bool topmost = true;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> dock_edge;

  bool operator==(const FloatingConfig&) const = default;
};

struct MainWindowConfig {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool maximized = false;

  bool operator==(const MainWindowConfig&) const = default;
};

enum class ScreenshotFilterMode : std::uint8_t { blacklist, whitelist, global, unknown };

struct ScreenshotStoragePreference {
  std::string active_root;
  std::vector<std::string> read_roots;

  bool operator==(const ScreenshotStoragePreference&) const = default;
};

// Defaults are those of a file without a "tracking" table.
struct TrackingConfig {
  bool detect_audio_output_active = true;
  bool detect_audio_input_active = false;
  bool screenshot_enabled = false;
  ScreenshotFilterMode screenshot_filter_mode = ScreenshotFilterMode::whitelist;
  std::uint32_t screenshot_policy_version = 1;
  std::vector<std::string> screenshot_blacklist;
  std::vector<std::string> screenshot_whitelist;
  std::uint32_t screenshot_consent_version = 0;
  std::map<std::string, ScreenshotStoragePreference> screenshot_storage;  // by user id
  std::vector<std::string> document_apps_enabled;
  std::vector<std::string> document_apps_disabled;
  std::vector<std::string> window_title_apps_on;
  std::vector<std::string> window_title_apps_off;
  toml::table kept;  // unknown keys, written back after the known ones

  bool operator==(const TrackingConfig&) const = default;
};

struct CustomSound {
  std::string file;
  std::string name;

  bool operator==(const CustomSound&) const = default;
};

struct AlertsConfig {
  std::string style = "system";
  std::uint8_t volume = 80;
  std::string pomodoro_sound = "sorvane.bell";
  std::string pomodoro_break_sound = "sorvane.bell";
  std::string reminder_sound = "sorvane.chime";
  std::string calendar_sound = "sorvane.marimba";
  std::optional<CustomSound> custom_sound;
  bool timer_alerts = true;
  bool pomodoro_break_alert = true;
  bool reminder_alert = true;
  bool message_popups = true;
  bool popup_friends = true;
  bool popup_activity = true;
  bool popup_market = true;
  bool popup_official = true;
  bool achievement_popup = true;

  bool operator==(const AlertsConfig&) const = default;
};

// Pinned ids of the floating window: each key's ordered list. The pins
// feature gives the keys and values their meaning; the file keeps the
// lists as they are, keys in byte order.
using FloatPins = std::map<std::string, std::vector<std::string>>;

struct AppConfig {
  AppearanceConfig appearance;
  FloatingConfig floating;
  FloatPins floatpins;
  TrackingConfig tracking;
  AlertsConfig alerts;
  std::optional<MainWindowConfig> main_window;
  toml::table kept;  // unknown root keys, as read

  bool operator==(const AppConfig&) const = default;
};

// ---- Reading and writing the text --------------------------------------------

// Why a file's content cannot be used: names the fault, never the content.
struct Damage {
  std::string reason;
};

// The configuration a text holds, normalised; or why it cannot be read.
std::expected<AppConfig, Damage> read_app_config(std::string_view text);

// The TOML text, tables in their fixed order; fails with the writer's
// message (a text that is not UTF-8).
std::expected<std::string, std::string> serialize_app_config(const AppConfig& config);

// ---- Appearance ------------------------------------------------------------

// The normalised theme, or "custom theme colors must be canonical #RRGGBB".
std::expected<CustomThemeConfig, std::string> validate_custom_theme_colors(const CustomThemeConfig& theme);
std::expected<std::string, std::string> validate_preset_name(std::string_view name);
std::expected<ThemePresetConfig, std::string> validate_theme_preset(const ThemePresetConfig& preset);

// The nearest of the interface scale steps (the smaller on a tie); 1.0 for
// a value that is not finite.
double snap_ui_scale(double value);

// ---- Tracking --------------------------------------------------------------

// Deduplicates the lists (the four app lists trimmed and ASCII lower-cased
// first), migrates policy version 0, switches screenshots off unless they
// may be on; gives the resulting filter mode.
ScreenshotFilterMode normalize_tracking_config(TrackingConfig& tracking);

std::string_view filter_mode_name(ScreenshotFilterMode mode);
// "blacklist", "whitelist" and "global" exactly; anything else is unknown.
ScreenshotFilterMode filter_mode_of(std::string_view text);

// ---- Alerts ----------------------------------------------------------------

AlertsConfig normalize_alerts_config(AlertsConfig alerts);
bool is_known_alert_sound(std::string_view id);
// The lower-case extension when it is one of the six audio extensions.
std::optional<std::string> custom_sound_extension(std::string_view file_name);

}  // namespace sorvane::config
