#include "kernel/ui_language/ui_language.hpp"

#include <gtest/gtest.h>

#include <map>

namespace sorvane::ui_language {
namespace {

constexpr auto zh = UiLanguage::simplified_chinese;
constexpr auto en = UiLanguage::english;
constexpr auto ja = UiLanguage::japanese;

TEST(UiLanguage, SettingAndOsTagGiveTheLanguage) {
  struct Case {
    std::string_view setting;
    std::optional<std::string_view> os_tag;
    UiLanguage expected;
  } cases[] = {
      {"en-US", "ja-JP", en},      {"ja-JP", "en-US", ja},   {"zh-CN", "en-US", zh},
      {"system", "en-GB", en},     {"system", "ja-JP", ja},  {"system", "zh-TW", zh},
      {"system", "fr-FR", zh},     {"system", std::nullopt, zh},
      {"EN", std::nullopt, en},    {"en_US", std::nullopt, en}, {"en-us", std::nullopt, en},
      {"JA_jp", std::nullopt, ja}, {"eng", "en-US", zh},     {"", "en-US", zh},
      // Only the exact lower-case word defers to the operating system.
      {"System", "en-US", zh},     {"system", "", zh},       {"system", "en", en},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_language_of(c.setting, c.os_tag), c.expected)
        << c.setting << " / " << c.os_tag.value_or("(none)");
  }
}

TEST(UiLanguage, EnvironmentGivesThePreferredLanguage) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "fr_FR@euro"}}, "fr-FR"},
      {{{"LANG", "ja_JP"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}, {"LANGUAGE", "en_GB"}}, std::nullopt},
      {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "C::en_GB:ja"}}, "en-GB"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", ""}}, "ja-JP"},
      {{{"LANG", ""}, {"LC_MESSAGES", "en_US"}}, "en-US"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(preferred_os_language(getenv), c.expected) << ::testing::PrintToString(c.env);
  }
}

TEST(UiLanguage, ResolveReadsTheSettingOnEveryCallAndAsksTheOsOnlyForSystem) {
  std::string locale = "system";
  int os_asks = 0;
  std::optional<std::string> os = "ja-JP";
  UiLanguageSources sources{[&] { return locale; }, [&] { ++os_asks; return os; }};

  EXPECT_EQ(resolve_ui_language(sources), ja);
  os = std::nullopt;
  EXPECT_EQ(resolve_ui_language(sources), zh);
  locale = "en-US";
  EXPECT_EQ(resolve_ui_language(sources), en);
  EXPECT_EQ(os_asks, 2);

  // No configuration reader: the setting is "system".
  EXPECT_EQ(resolve_ui_language(UiLanguageSources{{}, [] { return std::optional<std::string>("en-GB"); }}), en);
}

TEST(UiLanguage, UpdatedNoticeFollowsTheInstalledSources) {
  struct Case {
    const char* locale;
    const char* notice;
  } cases[] = {
      {"en-US", "Updated to 2.0.19"},
      {"ja-JP", "2.0.19 に更新しました"},
      {"zh-CN", "已更新到 2.0.19"},
  };
  for (const auto& c : cases) {
    set_ui_language_sources({[&] { return std::string(c.locale); }, {}});
    EXPECT_EQ(updated_to_notice("2.0.19"), c.notice);
  }
  set_ui_language_sources({});
  EXPECT_EQ(fill_value("{v}-{v}{", "x"), "x-x{");
}

}  // namespace
}  // namespace sorvane::ui_language
