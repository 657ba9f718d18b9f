#pragma once
// The one record the tracking commands answer with: the settings together
// with where screenshots go and what the current folder holds.

#include <string>
#include <vector>

#include "feature/config/app_config.hpp"
#include "feature/tracking/managed_root.hpp"
#include "feature/tracking/scan.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::tracking {

struct TrackingSettingsView {
  bool detect_audio_output_active = false;
  bool detect_audio_input_active = false;
  bool screenshot_enabled = false;
  bool screenshot_consent_required = true;
  std::string screenshot_filter_mode;
  std::vector<std::string> screenshot_blacklist;
  std::vector<std::string> screenshot_whitelist;
  std::vector<std::string> document_apps_enabled;
  std::vector<std::string> document_apps_disabled;
  std::vector<std::string> window_title_apps_on;
  std::vector<std::string> window_title_apps_off;
  std::string screenshot_directory;
  bool screenshot_directory_is_default = false;
  std::vector<std::string> previous_screenshot_directories;
  std::uint64_t screenshot_file_count = 0;
  std::uint64_t screenshot_total_bytes = 0;
  std::uint64_t unknown_entry_count = 0;
};

constexpr auto json_form(json::Tag<TrackingSettingsView>) {
  using T = TrackingSettingsView;
  return json::record<T>(
      "struct TrackingSettingsView", json::field<&T::detect_audio_output_active>("detect_audio_output_active"),
      json::field<&T::detect_audio_input_active>("detect_audio_input_active"),
      json::field<&T::screenshot_enabled>("screenshot_enabled"),
      json::field<&T::screenshot_consent_required>("screenshot_consent_required"),
      json::field<&T::screenshot_filter_mode>("screenshot_filter_mode"),
      json::field<&T::screenshot_blacklist>("screenshot_blacklist"),
      json::field<&T::screenshot_whitelist>("screenshot_whitelist"),
      json::field<&T::document_apps_enabled>("document_apps_enabled"),
      json::field<&T::document_apps_disabled>("document_apps_disabled"),
      json::field<&T::window_title_apps_on>("window_title_apps_on"),
      json::field<&T::window_title_apps_off>("window_title_apps_off"),
      json::field<&T::screenshot_directory>("screenshot_directory"),
      json::field<&T::screenshot_directory_is_default>("screenshot_directory_is_default"),
      json::field<&T::previous_screenshot_directories>("previous_screenshot_directories"),
      json::field<&T::screenshot_file_count>("screenshot_file_count"),
      json::field<&T::screenshot_total_bytes>("screenshot_total_bytes"),
      json::field<&T::unknown_entry_count>("unknown_entry_count"));
}

// A path as text, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// Cannot fail and touches no file. Earlier roots with the current path are
// left out.
TrackingSettingsView build_tracking_settings_view(config::TrackingConfig settings,
                                                  const std::filesystem::path& current_root, bool is_default,
                                                  const std::vector<ManagedRoot>& earlier_roots,
                                                  const ScreenshotScan& scan);

}  // namespace sorvane::tracking
