#include "feature/settings_file/files.hpp"
#include "feature/settings_file/schema.hpp"

#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

namespace sorvane::settings_file {
namespace {

constexpr UiLanguage kEn = UiLanguage::english;

// The value or the message one key's line gives.
std::string outcome(std::string_view line) {
  auto parsed = parse_settings_document(line, kEn);
  if (!parsed) return "refused";
  if (!parsed->errors.empty()) return parsed->errors[0].message;
  if (parsed->values.empty()) return "nothing";
  return render_setting_value(parsed->values.begin()->second);
}

TEST(SettingsSchema, ValuesAreCheckedByKind) {
  const struct {
    const char* line;
    const char* expect;
  } cases[] = {
      {"device.appearance.language = \" ja-JP \"", "\"ja-JP\""},
      {"device.appearance.language = \"ja-jp\"", "is not one of the allowed values"},
      {"device.appearance.language = 1", "is not one of the allowed values"},
      {"device.appearance.opacity = 1", "1"},
      {"device.appearance.opacity = 0.2", "0.2"},
      {"device.appearance.opacity = 0.19", "is out of range"},
      {"device.appearance.opacity = \"0.5\"", "is out of range"},
      {"device.appearance.opacity = nan", "is out of range"},
      {"device.pomodoro.minutes = 25", "25"},
      {"device.pomodoro.minutes = \" +25 \"", "25"},
      {"device.pomodoro.minutes = 25.0", "is out of range"},
      {"device.pomodoro.minutes = \"\"", "is out of range"},
      {"device.pomodoro.minutes = \"25 min\"", "is out of range"},
      {"device.pomodoro.minutes = 181", "is out of range"},
      {"device.pomodoro.minutes = 5", "5"},
      {"device.pomodoro.label = \"   \"", "must be text within the length limit"},
      {"device.calendar.quiet_start = \"\"", "\"\""},
      {"device.calendar.visible_start = \"\"", "must be on the hour, e.g. \"08:00\""},
      {"device.calendar.quiet_start = \"7:05\"", "\"07:05\""},
      {"device.calendar.quiet_start = \"24:00\"", "must be a time as \"HH:MM\""},
      {"device.calendar.quiet_start = \"08:00:00\"", "must be a time as \"HH:MM\""},
      {"device.calendar.quiet_start = \"８:00\"", "must be a time as \"HH:MM\""},
      {"device.calendar.quiet_start = 07:00:00", "must be a time as \"HH:MM\""},
      {"device.calendar.visible_end = \"24:00\"", "\"24:00\""},
      {"device.calendar.visible_end = \"23:30\"", "must be on the hour, e.g. \"08:00\""},
      {"device.calendar.reminders = \"true\"", "must be true or false"},
      {"device.calendar.reminders = false", "false"},
      {"device.appearance.theme = 1", "is not a known setting"},
      {"account.notifications.daily_summary = true", "nothing"},
      {"[[device]]\nx = 1", "is not a known setting"},
      {"a = \"unterminated", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.line), c.expect) << c.line;

  std::string label50, label51;
  for (int i = 0; i < 50; ++i) label50 += "字";
  label51 = label50 + "字";
  EXPECT_EQ(outcome("device.pomodoro.label = \"" + label50 + "\""), "\"" + label50 + "\"");
  EXPECT_EQ(outcome("device.pomodoro.label = \"" + label51 + "\""), "must be text within the length limit");
  EXPECT_EQ(parse_settings_document("device.appearance.theme = 1", UiLanguage::simplified_chinese)->errors[0].message,
            "没有这项设置");
}

TEST(SettingsSchema, SectionsAndDottedKeysAreTheSame) {
  auto a = parse_settings_document("[device.appearance]\nlanguage = \"en-US\"", kEn);
  auto b = parse_settings_document("device.appearance.language = \"en-US\"", kEn);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->values, b->values);
  auto broken = parse_settings_document("x = = 1", kEn);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().find("line"), std::string::npos);
}

TEST(SettingsSchema, RenderingAndEquality) {
  const std::pair<double, const char*> numbers[] = {{0.85, "0.85"}, {1.0, "1"},   {180.0, "180"}, {0.5, "0.5"},
                                                    {1.004, "1"},   {0.999, "1"}, {0.125, "0.12"}};
  for (auto [x, text] : numbers) EXPECT_EQ(render_setting_value(Number{x}), text) << x;
  EXPECT_EQ(render_setting_value(Time{1440}), "\"24:00\"");
  EXPECT_EQ(render_setting_value(Time{}), "\"\"");
  EXPECT_EQ(render_setting_value(Text{"say \"hi\""}), R"("say \"hi\"")");
  EXPECT_TRUE(setting_values_equal(Number{0.8}, Number{0.80000001}));
  EXPECT_FALSE(setting_values_equal(Number{0.8}, Number{0.81}));
  EXPECT_FALSE(setting_values_equal(Time{}, Time{0}));
  EXPECT_FALSE(setting_values_equal(Text{"a"}, Text{"a "}));
  EXPECT_FALSE(setting_values_equal(Flag{true}, Text{"true"}));
}

TEST(SettingsSchema, PlannedReadsFailWithTheirTextInsteadOfStopping) {
  SettingsValues values{{"device.appearance.opacity", Number{0.5}}};
  EXPECT_EQ(planned_number(values, "device.appearance.opacity").value(), 0.5);
  EXPECT_EQ(planned_flag(values, "device.appearance.opacity").error(),
            "device.appearance.opacity planned without a flag: Number(0.5)");
  EXPECT_EQ(planned_text(values, "device.pomodoro.label").error(), "device.pomodoro.label planned without text: ");
  EXPECT_EQ(debug_form(Time{480}), "Clock(Some(480))");
  EXPECT_EQ(debug_form(Text{"a\"b"}), R"(Text("a\"b"))");
}

SettingsValues all_twelve() {
  return {{"device.appearance.language", Text{"en-US"}},
          {"device.appearance.opacity", Number{0.85}},
          {"device.calendar.reminders", Flag{true}},
          {"device.calendar.quiet_start", Time{}},
          {"device.calendar.quiet_end", Time{}},
          {"device.calendar.visible_start", Time{480}},
          {"device.calendar.visible_end", Time{1440}},
          {"device.pomodoro.minutes", Number{25}},
          {"device.pomodoro.short_break", Number{5}},
          {"device.pomodoro.long_break", Number{15}},
          {"device.pomodoro.label", Text{"Deep \"work\""}},
          {"account.notifications.pomodoro_complete", Flag{false}}};
}

TEST(SettingsFile, RenderedTextHasItsFixedLayoutAndReadsBack) {
  std::string text = render_settings_document(all_twelve(), kEn);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
  EXPECT_TRUE(text.starts_with("# Sorvane settings. Save to apply;"));
  EXPECT_NE(text.find("\n\n[device.appearance]\n# Interface language: system, zh-CN, en-US, ja-JP\nlanguage = "
                      "\"en-US\"\n# Floating window opacity, 0.2–1.0\nopacity = 0.85\n\n[device.calendar]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("quiet_start = \"\"\n"), std::string::npos);
  auto back = parse_settings_document(text, kEn);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->errors.empty());
  ASSERT_EQ(back->values.size(), 12u);
  for (const auto& [key, value] : all_twelve()) EXPECT_TRUE(setting_values_equal(back->values.at(key), value)) << key;

  SettingsValues calendar_first = all_twelve();
  calendar_first.erase("device.appearance.language");
  calendar_first.erase("device.appearance.opacity");
  EXPECT_NE(render_settings_document(calendar_first, kEn).find("unchanged.\n\n[device.calendar]\n"), std::string::npos);
  const std::string header_only = render_settings_document({}, kEn);
  EXPECT_EQ(std::count(header_only.begin(), header_only.end(), '\n'), 2);
}

TEST(SettingsFile, ErrorReportIsTomlAndGoesAwayWhenEmpty) {
  std::vector<SettingsError> entries{{"device.pomodoro.minutes", "超出范围"},
                                     {"device.calendar.quiet_start", R"(应为 "HH:MM" 格式的时间)"}};
  std::string report = render_settings_errors(entries, UiLanguage::simplified_chinese);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 9);
  auto parsed = toml_io::parse(report);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["error"][1]["message"].value<std::string>(), R"(应为 "HH:MM" 格式的时间)");

  fs::testing::TempDir dir;
  auto paths = resolve_settings_file_paths(platform::KnownFolders::under(dir.path()),
                                           "0190A1B2C3D47E5F8A9B0C1D2E3F4A5B");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->settings.filename(), "settings.toml");
  EXPECT_EQ(paths->settings.parent_path().filename(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_TRUE(write_settings_errors(*paths, entries, kEn).has_value());
  EXPECT_TRUE(std::filesystem::exists(paths->errors));
  ASSERT_TRUE(write_settings_errors(*paths, {}, kEn).has_value());
  EXPECT_FALSE(std::filesystem::exists(paths->errors));
  EXPECT_TRUE(write_settings_errors(*paths, {}, kEn).has_value());

  EXPECT_EQ(resolve_settings_file_paths(platform::KnownFolders::under(dir.path()), "nope").error().message, "用户无效");
  EXPECT_EQ(resolve_settings_file_paths(platform::KnownFolders{}, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b").error().message,
            "找不到数据目录");
}

TEST(SettingsFile, ReadsTellMissingFromUnusable) {
  fs::testing::TempDir dir;
  EXPECT_EQ(read_settings_file(dir / "none").state, FileRead::State::missing);
  fs::testing::write_file(dir / "latin1", "label = \"caf\xe9\"");
  EXPECT_EQ(read_settings_file(dir / "latin1").state, FileRead::State::not_utf8);
  std::filesystem::create_directories(dir / "folder");
  EXPECT_EQ(read_settings_file(dir / "folder").state, FileRead::State::unreadable);

  SettingsFilePaths paths{dir / "s", dir / "e", dir / "x"};
  fs::testing::write_file(paths.exported, "not toml [");
  EXPECT_EQ(read_exported_settings(paths, kEn), std::nullopt);
  fs::testing::write_file(paths.exported, "device.pomodoro.minutes = 500\ndevice.pomodoro.short_break = 5\n");
  EXPECT_EQ(read_exported_settings(paths, kEn)->size(), 1u);
}

}  // namespace
}  // namespace sorvane::settings_file
