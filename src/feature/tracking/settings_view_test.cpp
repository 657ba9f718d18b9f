#include "feature/tracking/settings_view.hpp"

#include <gtest/gtest.h>

namespace sorvane::tracking {
namespace {

TEST(SettingsView, FillsEveryMemberInOrderAndLeavesTheCurrentRootOut) {
  config::TrackingConfig c;
  c.screenshot_enabled = true;
  c.screenshot_filter_mode = config::ScreenshotFilterMode::global;
  c.screenshot_blacklist = {"b", "a", "b"};
  c.window_title_apps_off = {"x"};
  ScreenshotScan scan;
  scan.files.resize(3);
  scan.unknown_entries.resize(2);
  scan.total_bytes = 1234;
  const std::vector<ManagedRoot> earlier{{"/d/cur/", {}, {}, {}, {}}, {"/old\xff", {}, {}, {}, {}},
                                         {"/d//./cur", {}, {}, {}, {}}};
  const auto v = build_tracking_settings_view(c, "/d/cur", false, earlier, scan);
  EXPECT_EQ(json::encode(v),
            "{\"detect_audio_output_active\":true,\"detect_audio_input_active\":false,\"screenshot_enabled\":true,"
            "\"screenshot_consent_required\":true,\"screenshot_filter_mode\":\"global\",\"screenshot_blacklist\":[\"b\","
            "\"a\",\"b\"],\"screenshot_whitelist\":[],\"document_apps_enabled\":[],\"document_apps_disabled\":[],"
            "\"window_title_apps_on\":[],\"window_title_apps_off\":[\"x\"],\"screenshot_directory\":\"/d/cur\","
            "\"screenshot_directory_is_default\":false,\"previous_screenshot_directories\":[\"/old\xEF\xBF\xBD\"],"
            "\"screenshot_file_count\":3,\"screenshot_total_bytes\":1234,\"unknown_entry_count\":2}");
}

TEST(SettingsView, ConsentIsRequiredUnlessVersionOne) {
  for (auto [version, required] : {std::pair{0u, true}, {1u, false}, {2u, true}}) {
    config::TrackingConfig c;
    c.screenshot_consent_version = version;
    EXPECT_EQ(build_tracking_settings_view(c, "/r", true, {}, {}).screenshot_consent_required, required) << version;
  }
}

}  // namespace
}  // namespace sorvane::tracking
