#pragma once
// Which applications have their window titles and document names recorded,
// and the user's per-application choices. Identities are compared trimmed
// and with ASCII letters lower-cased.

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::focus {

// The file name (after the last "|", "\" or "/") is a chat program's.
bool is_chat_app(std::string_view identity);

struct WindowTitleRule {
  std::vector<std::string> on;   // window_title_apps_on
  std::vector<std::string> off;  // window_title_apps_off
};
// Off-list, else on-list, else everything but chat programs.
bool window_title_allowed(const WindowTitleRule& rule, std::string_view identity);

// Only deviations from the defaults are stored: chat programs are off,
// everything else on.
void set_window_title_choice(std::vector<std::string>& apps_on, std::vector<std::string>& apps_off,
                             std::string_view identity, bool on);
// Known document programs are on, everything else off; an explicit "off"
// is always kept.
void set_document_app_choice(std::vector<std::string>& apps_enabled, std::vector<std::string>& apps_disabled,
                             std::string_view identity, bool enabled);

// Applies the given fields of a tracking settings update to the "tracking"
// section, in the order the update lists them. Works on any configuration
// and argument types that carry the section's member names.
template <class Config, class Args>
void apply_tracking_update(Config& c, const Args& a) {
  if (a.detect_audio_output_active) c.detect_audio_output_active = *a.detect_audio_output_active;
  if (a.detect_audio_input_active) c.detect_audio_input_active = *a.detect_audio_input_active;
  if (a.screenshot_enabled) {
    c.screenshot_enabled = *a.screenshot_enabled;
    if (*a.screenshot_enabled) c.screenshot_consent_version = 1;
  }
  if (a.screenshot_filter_mode) {
    c.screenshot_filter_mode = *a.screenshot_filter_mode;
    c.screenshot_policy_version = 1;
  }
  if (a.screenshot_blacklist) c.screenshot_blacklist = *a.screenshot_blacklist;
  if (a.screenshot_whitelist) c.screenshot_whitelist = *a.screenshot_whitelist;
  if (a.document_app) {
    set_document_app_choice(c.document_apps_enabled, c.document_apps_disabled, a.document_app->bundle_id,
                            a.document_app->enabled);
  }
  if (a.window_title_app) {
    set_window_title_choice(c.window_title_apps_on, c.window_title_apps_off, a.window_title_app->bundle_id,
                            a.window_title_app->record);
  }
}

}  // namespace sorvane::focus
