#include "feature/config/app_config.hpp"

#include "feature/config/config_json.hpp"
#include "kernel/toml/same_values.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sorvane::config {
namespace {

AppConfig read_ok(std::string_view text) {
  auto c = read_app_config(text);
  EXPECT_TRUE(c.has_value()) << text << "\n" << (c ? "" : c.error().reason);
  return c.value_or(AppConfig{});
}

std::string serialized(const AppConfig& c) {
  auto text = serialize_app_config(c);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(AppConfig, DefaultsAreWrittenInTheirFixedLayout) {
  EXPECT_EQ(serialized(AppConfig{}),
            "[appearance]\nskin_id = \"default\"\nreward_scene_id = \"original\"\nopacity = 1.0\nlocale = \"system\"\n"
            "toolbox_entry = \"floating\"\nroom_interaction_quiet = false\nui_scale = 1.0\n"
            "\n[floating]\nvisible = true\ntopmost = true\n"
            "\n[tracking]\ndetect_audio_output_active = true\ndetect_audio_input_active = false\n"
            "screenshot_enabled = false\nscreenshot_filter_mode = \"whitelist\"\nscreenshot_policy_version = 1\n"
            "screenshot_blacklist = []\nscreenshot_whitelist = []\nscreenshot_consent_version = 0\n"
            "document_apps_enabled = []\ndocument_apps_disabled = []\nwindow_title_apps_on = []\n"
            "window_title_apps_off = []\n"
            "\n[tracking.screenshot_storage]\n"
            "\n[alerts]\nstyle = \"system\"\nvolume = 80\npomodoro_sound = \"sorvane.bell\"\n"
            "pomodoro_break_sound = \"sorvane.bell\"\nreminder_sound = \"sorvane.chime\"\n"
            "calendar_sound = \"sorvane.marimba\"\ntimer_alerts = true\npomodoro_break_alert = true\n"
            "reminder_alert = true\nmessage_popups = true\npopup_friends = true\npopup_activity = true\n"
            "popup_market = true\npopup_official = true\nachievement_popup = true\n");
  EXPECT_EQ(read_ok(serialized(AppConfig{})), AppConfig{});
}

TEST(AppConfig, KeptKeysAndTablesStandWhereTomlPutsThem) {
  AppConfig c = read_ok(R"(zz = 1
[Appearance]
skin_id = 5
[floating]
x = 120
extra = "gone"
[floatpins]
r1 = ["u2", "u1"]
[unknown.deep]
list = [1, { a = "b" }]
[main_window]
x = -5
y = 7
width = 800
height = 600
scale = 1
[tracking]
mystery = 2021-01-01
[tracking.screenshot_storage.u1]
active_root = "D:\\shots"
)");
  EXPECT_EQ(c.floating.x, 120.0);
  EXPECT_EQ(c.appearance, AppearanceConfig{});
  ASSERT_TRUE(c.main_window.has_value());
  EXPECT_EQ(c.main_window->maximized, false);
  std::string text = serialized(c);
  // Plain kept keys above the first header; kept tables after main_window;
  // whole floats keep their fraction; an unknown key of "floating" is gone.
  EXPECT_TRUE(text.starts_with("zz = 1\n\n[appearance]\n")) << text;
  EXPECT_NE(text.find("[floating]\nvisible = true\ntopmost = true\nx = 120.0\n\n[floatpins]\nr1 = [\"u2\", \"u1\"]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("window_title_apps_off = []\nmystery = 2021-01-01\n\n[tracking.screenshot_storage.u1]\n"
                      "active_root = \"D:\\\\shots\"\nread_roots = []\n"),
            std::string::npos)
      << text;
  auto main_at = text.find("[main_window]");
  EXPECT_LT(main_at, text.find("[Appearance]"));
  EXPECT_LT(text.find("[Appearance]"), text.find("[unknown.deep]"));
  EXPECT_EQ(read_ok(text), c);
}

TEST(AppConfig, StrictValuesSpoilTheWholeFile) {
  const char* cases[] = {
      "[floating]\nvisible = \"yes\"",
      "[floating]\nx = \"1\"",
      "floating = 3",
      "[appearance]\nopacity = \"x\"",
      "[appearance]\nskin_id = 1",
      "appearance = \"dark\"",
      "[floatpins]\nr = [1]",
      "[tracking]\nscreenshot_policy_version = -1",
      "[tracking]\nscreenshot_policy_version = 4294967296",
      "[tracking]\nscreenshot_consent_version = 1.0",
      "[tracking]\nscreenshot_enabled = 1",
      "[tracking]\nscreenshot_blacklist = [\"a\", 1]",
      "[tracking.screenshot_storage.u]\nread_roots = []",
      "tracking = []",
      "a = 1\na = 2",
      "[x",
  };
  for (const char* text : cases) EXPECT_FALSE(read_app_config(text).has_value()) << text;
  EXPECT_EQ(read_app_config("[floating]\nvisible = \"yes\"").error().reason, "floating.visible is not a boolean");
}

TEST(AppConfig, LenientValuesFallBackInsideTheirTable) {
  AppConfig c = read_ok(R"([appearance]
locale = " en-US"
toolbox_entry = "Sidebar"
room_interaction_quiet = 1
ui_scale = 1.375
ui_scale_mode_auto = "yes"
skin_id = "custom"
[appearance.custom_theme]
accent = "#abc"
canvas = "#000000"
surface = "#000000"
[alerts]
volume = 250
style = "Popup"
reminder_sound = "nope"
calendar_sound = "custom"
[alerts.custom_sound]
file = "custom.Alarm.MP3"
[main_window]
x = 1
y = 1
width = -1
height = 1
scale = 1.0
)");
  EXPECT_EQ(c.appearance.locale, "system");
  EXPECT_EQ(c.appearance.toolbox_entry, ToolboxEntry::floating);
  EXPECT_FALSE(c.appearance.room_interaction_quiet);
  EXPECT_EQ(c.appearance.ui_scale, 1.25);
  EXPECT_EQ(c.appearance.ui_scale_mode_auto, std::nullopt);
  EXPECT_EQ(c.appearance.custom_theme, std::nullopt);
  EXPECT_EQ(c.appearance.skin_id, "default");
  EXPECT_EQ(c.alerts.volume, 100);
  EXPECT_EQ(c.alerts.style, "system");
  EXPECT_EQ(c.alerts.reminder_sound, "sorvane.chime");
  EXPECT_EQ(c.alerts.calendar_sound, "custom");
  EXPECT_EQ(c.alerts.custom_sound, (CustomSound{"custom.Alarm.MP3", ""}));
  EXPECT_EQ(c.main_window, std::nullopt);

  EXPECT_EQ(read_ok(""), AppConfig{});
  EXPECT_EQ(read_ok("alerts = 3").alerts, AlertsConfig{});
  EXPECT_EQ(read_ok("[alerts]\nvolume = -5").alerts.volume, 0);
  EXPECT_EQ(read_ok("[alerts]\nvolume = 55.5").alerts.volume, 80);
  EXPECT_EQ(read_ok("[alerts]\npomodoro_sound = \"sorvane.pulse\"\npomodoro_break_sound = 3").alerts.pomodoro_break_sound,
            "sorvane.pulse");
  EXPECT_EQ(read_ok("main_window = \"x\"").main_window, std::nullopt);
}

TEST(AppConfig, ThemePresetsAreFilteredOneByOne) {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text += "[[appearance.theme_presets]]\nid = \"p" + std::to_string(i) +
            "\"\nname = \" Name \"\n[appearance.theme_presets.theme]\naccent = \" #a1b2c3 \"\ncanvas = \"#000000\"\n"
            "surface = \"#FFFFFF\"\n";
  }
  AppConfig c = read_ok(text);
  ASSERT_EQ(c.appearance.theme_presets.size(), 8u);
  EXPECT_EQ(c.appearance.theme_presets[0].name, "Name");
  EXPECT_EQ(c.appearance.theme_presets[0].theme.accent, "#A1B2C3");
  EXPECT_EQ(c.appearance.theme_presets[7].id, "p7");

  AppConfig mixed = read_ok(R"(appearance.theme_presets = [
  { id = " a ", name = "x", theme = { accent = "#000000", canvas = "#000000", surface = "#00000G" } },
  { id = " a ", name = "x", theme = { accent = "#000000", canvas = "#000000", surface = "#000000" } },
  { id = "a", name = "dup", theme = { accent = "#000000", canvas = "#000000", surface = "#000000" } },
  { id = "A", name = "tab	in", theme = { accent = "#000000", canvas = "#000000", surface = "#000000" } },
  { id = "A", name = "二十个字二十个字二十个字二十个字二十个字", theme = { accent = "#000000", canvas = "#000000", surface = "#000000" } },
])");
  ASSERT_EQ(mixed.appearance.theme_presets.size(), 2u);
  EXPECT_EQ(mixed.appearance.theme_presets[0].id, "a");
  EXPECT_EQ(mixed.appearance.theme_presets[1].id, "A");
}

TEST(AppConfig, Validations) {
  EXPECT_EQ(validate_preset_name("  word ").value(), "word");
  EXPECT_EQ(validate_preset_name("").error(), "preset name must be 1-20 characters");
  EXPECT_EQ(validate_preset_name(std::string(21, 'x')).error(), "preset name must be 1-20 characters");
  EXPECT_EQ(validate_preset_name("a\x7f").error(), "preset name must not contain control characters");
  EXPECT_EQ(validate_preset_name("a\u0085b").error(), "preset name must not contain control characters");
  std::string id64;
  for (int i = 0; i < 64; ++i) id64 += "字";
  const CustomThemeConfig ok{"#000000", "#000000", "#000000"};
  EXPECT_TRUE(validate_theme_preset({id64, "n", ok}).has_value());
  EXPECT_EQ(validate_theme_preset({id64 + "字", "n", ok}).error(), "preset id must be 1-64 characters");
  EXPECT_EQ(validate_custom_theme_colors({"#000000", "", "#000000"}).error(),
            "custom theme colors must be canonical #RRGGBB");
  EXPECT_EQ(validate_custom_theme_colors({"#000000", "#000000", "#000000", std::string("123456")}).error(),
            "custom theme colors must be canonical #RRGGBB");

  const std::pair<double, double> scales[] = {{1.3, 1.25}, {1.375, 1.25}, {1.625, 1.5}, {2, 1.75},
                                              {0, 0.8},    {0.85, 0.8},   {NAN, 1.0},   {INFINITY, 1.0}};
  for (auto [in, out] : scales) EXPECT_EQ(snap_ui_scale(in), out) << in;
}

TEST(AppConfig, TrackingNormalisation) {
  AppConfig c = read_ok(R"([tracking]
screenshot_filter_mode = "blacklist"
screenshot_consent_version = 1
screenshot_enabled = true
screenshot_blacklist = ["A.exe", "a.exe", "a.exe"]
document_apps_enabled = [" Foo.EXE ", "foo.exe", "  ", ""]
)");
  EXPECT_EQ(c.tracking.screenshot_policy_version, 1u);
  EXPECT_EQ(c.tracking.screenshot_filter_mode, ScreenshotFilterMode::whitelist);
  EXPECT_TRUE(c.tracking.screenshot_enabled);
  EXPECT_EQ(c.tracking.screenshot_blacklist, (std::vector<std::string>{"A.exe", "a.exe"}));
  EXPECT_EQ(c.tracking.document_apps_enabled, (std::vector<std::string>{"foo.exe", ""}));

  AppConfig v2 = read_ok("[tracking]\nscreenshot_policy_version = 2\nscreenshot_consent_version = 1\n"
                         "screenshot_enabled = true\nscreenshot_filter_mode = \"Whitelist\"");
  EXPECT_EQ(v2.tracking.screenshot_policy_version, 2u);
  EXPECT_FALSE(v2.tracking.screenshot_enabled);
  EXPECT_EQ(v2.tracking.screenshot_filter_mode, ScreenshotFilterMode::unknown);
  EXPECT_NE(serialized(v2).find("screenshot_filter_mode = \"unknown\""), std::string::npos);
}

TEST(AppConfig, JsonForms) {
  auto theme = json::from_value<CustomThemeConfig>(
      *json::parse(R"({"accent":"","canvas":"","surface":"","highlight":null,"x":1})"));
  ASSERT_TRUE(theme.has_value());
  EXPECT_EQ(theme->highlight, std::nullopt);
  EXPECT_EQ(json::from_value<CustomThemeConfig>(*json::parse(R"({"accent":"a","canvas":"b"})")).error().message,
            "missing field `surface`");
  EXPECT_EQ(json::from_value<CustomThemeConfig>(*json::parse(R"(["a","b"])")).error().message,
            "invalid length 2, expected struct CustomThemeConfig with 8 elements");
  EXPECT_TRUE(json::from_value<CustomThemeConfig>(*json::parse(R"(["a","b","c"])")).has_value());
  EXPECT_FALSE(json::from_value<CustomThemeConfig>(*json::parse(R"({"accent":"a","canvas":"b","surface":"c","foreground":255})")).has_value());
  EXPECT_EQ(json::encode(CustomThemeConfig{"#1", "#2", "#3", std::nullopt, std::string("#5")}),
            R"({"accent":"#1","canvas":"#2","surface":"#3","secondary_accent":"#5"})");
  EXPECT_EQ(json::encode(ThemePresetConfig{"i", "n", {"a", "b", "c"}}),
            R"({"id":"i","name":"n","theme":{"accent":"a","canvas":"b","surface":"c"}})");
  EXPECT_EQ(*json::from_value<ScreenshotFilterMode>(*json::parse(R"("global")")), ScreenshotFilterMode::global);
  EXPECT_EQ(*json::from_value<ScreenshotFilterMode>(*json::parse(R"("Whitelist")")), ScreenshotFilterMode::unknown);
  EXPECT_EQ(*json::from_value<ScreenshotFilterMode>(*json::parse(R"({"blacklist":null})")),
            ScreenshotFilterMode::blacklist);
}

}  // namespace
}  // namespace sorvane::config
