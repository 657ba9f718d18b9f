#include "feature/tracking/settings_view.hpp"

#include "kernel/text/utf8.hpp"

namespace sorvane::tracking {

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
  const auto* end = p + raw.size();
  std::string out;
  out.reserve(raw.size());
  while (p < end) {
    std::uint32_t cp = 0;
    const std::size_t n = text::decode_utf8(p, end, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

TrackingSettingsView build_tracking_settings_view(config::TrackingConfig settings,
                                                  const std::filesystem::path& current_root, bool is_default,
                                                  const std::vector<ManagedRoot>& earlier_roots,
                                                  const ScreenshotScan& scan) {
  TrackingSettingsView v;
  v.detect_audio_output_active = settings.detect_audio_output_active;
  v.detect_audio_input_active = settings.detect_audio_input_active;
  v.screenshot_enabled = settings.screenshot_enabled;
  v.screenshot_consent_required = settings.screenshot_consent_version != 1;
  v.screenshot_filter_mode = std::string(config::filter_mode_name(settings.screenshot_filter_mode));
  v.screenshot_blacklist = std::move(settings.screenshot_blacklist);
  v.screenshot_whitelist = std::move(settings.screenshot_whitelist);
  v.document_apps_enabled = std::move(settings.document_apps_enabled);
  v.document_apps_disabled = std::move(settings.document_apps_disabled);
  v.window_title_apps_on = std::move(settings.window_title_apps_on);
  v.window_title_apps_off = std::move(settings.window_title_apps_off);
  v.screenshot_directory = path_text(current_root);
  v.screenshot_directory_is_default = is_default;
  for (const ManagedRoot& r : earlier_roots) {
    if (!same_path(r.path, current_root)) v.previous_screenshot_directories.push_back(path_text(r.path));
  }
  v.screenshot_file_count = scan.files.size();
  v.screenshot_total_bytes = scan.total_bytes;
  v.unknown_entry_count = scan.unknown_entries.size();
  return v;
}

}  // namespace sorvane::tracking
