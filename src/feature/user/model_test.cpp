#include "feature/user/model.hpp"

#include <gtest/gtest.h>

#include "kernel/json/text.hpp"

namespace sorvane::user {
namespace {

using Strings = std::vector<std::string>;

v1::UserPreferences message(Strings whitelist, std::int32_t limit, std::int32_t afk, std::string zone) {
  v1::UserPreferences m;
  m.focus_app_whitelist = std::move(whitelist);
  m.focus_app_limit = limit;
  m.afk_threshold_seconds = afk;
  m.time_zone = std::move(zone);
  return m;
}

TEST(UserPreferencesFromProto, NormalisesWhatTheServiceSends) {
  struct Case {
    Strings in, out;
  } lists[] = {
      {{"Code.exe", "chrome.exe", "code.EXE", "Chrome.exe"}, {"Code.exe", "chrome.exe"}},
      {{"\xc3\x84pp.exe", "\xc3\xa4pp.exe"}, {"\xc3\x84pp.exe", "\xc3\xa4pp.exe"}},  // only A to Z fold
      {{"", "a.exe", ""}, {"", "a.exe"}},
  };
  for (const Case& c : lists) EXPECT_EQ(user_preferences_from_proto(message(c.in, 5, 30, "x")).focus_app_whitelist, c.out);

  const std::pair<std::int32_t, std::uint32_t> limits[] = {{0, 8}, {1, 4}, {3, 4}, {4, 4}, {-5, 4}, {5, 5}, {7, 7}, {8, 8}, {100, 8}};
  for (auto [in, out] : limits) EXPECT_EQ(user_preferences_from_proto(message({}, in, 30, "x")).focus_app_limit, out) << in;
  const std::pair<std::int32_t, std::uint32_t> afk[] = {{0, 30}, {29, 30}, {31, 31}, {600, 600}, {601, 600}, {-1, 30}};
  for (auto [in, out] : afk) EXPECT_EQ(user_preferences_from_proto(message({}, 4, in, "x")).afk_threshold_seconds, out) << in;

  EXPECT_EQ(user_preferences_from_proto(message({}, 4, 30, "")).time_zone, "Asia/Shanghai");
  EXPECT_EQ(user_preferences_from_proto(message({}, 4, 30, " Europe/Berlin")).time_zone, " Europe/Berlin");

  // Rooms and groups travel along but never enter the record; proto3 zeros
  // read as the clamps' lower ends.
  v1::UserPreferences with_more = message({"a"}, 6, 45, "Asia/Tokyo");
  with_more.pinned_rooms = v1::PinnedRooms{{"r"}};
  with_more.app_identity_groups = v1::AppIdentityGroups{};
  EXPECT_EQ(user_preferences_from_proto(with_more), user_preferences_from_proto(message({"a"}, 6, 45, "Asia/Tokyo")));
  EXPECT_EQ(user_preferences_from_proto(v1::UserPreferences{}),
            (UserPreferences{{}, 8, 30, "Asia/Shanghai", false, false, false, false}));
}

TEST(UserPreferences, WhitelistAsTheRowStoresItAndTheReplyForm) {
  EXPECT_EQ(whitelist_for_row({"Foo.EXE", "", "foo.exe", "Bar.exe", " "}), (Strings{"foo.exe", "bar.exe", " "}));
  EXPECT_EQ(whitelist_for_row({"\xc3\x84PP.exe"}), Strings{"\xc3\x84pp.exe"});
  EXPECT_EQ(serialize_user_preferences(default_user_preferences()),
            R"({"focus_app_whitelist":[],"focus_app_limit":4,"afk_threshold_seconds":30,"time_zone":"Asia/Shanghai",)"
            R"("notify_pomodoro_complete":true,"notify_daily_summary":true,"notify_focus_app_switch":false,)"
            R"("receive_room_interactions":true})");
}

TEST(AppSettingConversions, ServiceColoursAreCheckedPageColoursOnlyTidied) {
  struct Case {
    std::optional<std::string> in, from_service, from_page;
  } cases[] = {
      {" #a1b2c3 ", "#A1B2C3", "#A1B2C3"},
      {"#A1B2C3", "#A1B2C3", "#A1B2C3"},
      {"#abc", std::nullopt, "#ABC"},
      {"a1b2c3", std::nullopt, "A1B2C3"},
      {"#a1b2c3ff", std::nullopt, "#A1B2C3FF"},
      {"#GG0000", std::nullopt, "#GG0000"},
      {"blue", std::nullopt, "BLUE"},
      {"", std::nullopt, std::nullopt},
      {"\xe3\x80\x80", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_setting_from_proto({"X", true, false, c.in}).theme_color, c.from_service) << c.in.value_or("none");
    EXPECT_EQ(normalize_app_setting({"X", true, false, c.in}).theme_color, c.from_page) << c.in.value_or("none");
  }
  EXPECT_EQ(app_setting_from_proto({" Notepad.EXE", false, true, std::nullopt}),
            (AppSettingEntry{" notepad.exe", false, true, std::nullopt}));
  EXPECT_EQ(normalize_app_setting({"WeChat.EXE", true, false, std::nullopt}).bundle_id, "wechat.exe");
  EXPECT_EQ(json::encode(AppSettingEntry{"a", true, false, std::nullopt}),
            R"({"bundle_id":"a","allow_screenshot":true,"is_blacklisted":false,"theme_color":null})");
}

TEST(ArgumentForms, ObjectAndArrayFormsAgree) {
  auto prefs = [](std::string_view text) { return json::decode<UpdatePreferencesArgs>(text); };
  EXPECT_EQ(prefs("{}").value(), UpdatePreferencesArgs{});
  EXPECT_EQ(prefs("[]").value(), UpdatePreferencesArgs{});
  EXPECT_EQ(prefs(R"({"notify_daily_summary":null,"other":1})").value(), UpdatePreferencesArgs{});
  EXPECT_EQ(prefs("[null,true]").value(), (UpdatePreferencesArgs{std::nullopt, true, {}, {}, {}}));
  EXPECT_EQ(prefs(R"({"focus_app_whitelist":[]})").value().focus_app_whitelist, Strings{});
  EXPECT_FALSE(prefs("[null,null,null,null,null,null]"));
  EXPECT_FALSE(prefs(R"({"notify_daily_summary":1})"));
  EXPECT_FALSE(prefs(R"({"focus_app_whitelist":["a",2]})"));
  EXPECT_FALSE(prefs(R"({"notify_daily_summary":true,"notify_daily_summary":false})"));

  auto upsert = [](std::string_view text) { return json::decode<UpsertAppSettingArgs>(text); };
  EXPECT_EQ(upsert(R"({"bundle_id":"b"})").value(), upsert(R"(["b"])").value());
  EXPECT_EQ(upsert(R"(["b",null,"c"])").value(), (UpsertAppSettingArgs{"b", std::nullopt, "c"}));
  EXPECT_FALSE(upsert(R"({"bundle_id":"b","allow_screenshot":"yes"})"));
  EXPECT_FALSE(upsert("{}"));

  auto hide = [](std::string_view text) { return json::decode<SetBlacklistedArgs>(text); };
  EXPECT_EQ(hide(R"(["a",true])").value(), (SetBlacklistedArgs{"a", true}));
  EXPECT_FALSE(hide(R"({"bundle_id":"a","is_blacklisted":null})"));
  EXPECT_FALSE(hide(R"({"bundle_id":"a"})"));

  EXPECT_EQ(json::decode<UpdateProfileArgs>(R"(["Ada"])").value().display_name, "Ada");
  EXPECT_FALSE(json::decode<UpdateProfileArgs>("{}"));
  EXPECT_FALSE(json::decode<UpdateProfileArgs>(R"({"display_name":7})"));
}

}  // namespace
}  // namespace sorvane::user
