#pragma once
// What the preference scenarios share, in one process and through the
// binary: the account U as the service double's UserService model holds it,
// the answers it gives, and reads of the double and of the account database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kernel/db/connection.hpp"
#include "kernel/json/text.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"

namespace sorvane::e2e::prefs {

using Lines = std::vector<std::string>;

inline const std::string kU = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
inline const std::string kR1 = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline const std::string kR2 = "7a1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline const std::string kR3 = "8b1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
inline const std::string kUser =
    R"({"id":")" + kU + R"(","email":"u@example.com","displayName":"U","emailVerified":true})";
inline const std::string kLoginArgs = R"({"args":{"identifier":"u@example.com","password":"pw"}})";
inline const std::string kPrefsChanged = R"({"event":"prefs:changed","window":null,"payload":null})";
inline const std::string kSettingsChanged = R"({"event":"appsettings:changed","window":null,"payload":null})";
inline const std::string kHiddenGamma = R"({"event":"appsettings:changed","window":null,"payload":"Gamma.EXE"})";

// The commands' arguments and answers, in the scenario's order.
inline const std::string kEditArgs =
    R"({"args":{"focus_app_whitelist":["Beta.exe","beta.EXE","alpha.exe"],"notify_focus_app_switch":true}})";
inline const std::string kUpsertArgs = R"({"args":{"bundle_id":"Beta.exe","theme_color":" #a1b2c3 "}})";
inline const std::string kUpsertAnswer =
    R"({"bundle_id":"beta.exe","allow_screenshot":true,"is_blacklisted":false,"theme_color":"#A1B2C3"})";
inline const std::string kHideArgs = R"({"args":{"bundle_id":"Gamma.EXE","is_blacklisted":true}})";
inline const std::string kHideAnswer =
    R"({"bundle_id":"gamma.exe","allow_screenshot":true,"is_blacklisted":true,"theme_color":null})";
inline const std::string kNotReady =
    R"({"code":"not_ready","message":"user feature 未就绪（未登录或 UserState 未注入）","reason":null})";

// The preferences record as "user_get_preferences" answers it.
inline std::string preferences_answer(std::string_view whitelist, std::string_view time_zone, bool focus_app_switch) {
  return R"({"focus_app_whitelist":)" + std::string(whitelist) +
         R"(,"focus_app_limit":6,"afk_threshold_seconds":45,"time_zone":")" + std::string(time_zone) +
         R"(","notify_pomodoro_complete":true,"notify_daily_summary":true,"notify_focus_app_switch":)" +
         (focus_app_switch ? "true" : "false") + R"(,"receive_room_interactions":true})";
}
inline const std::string kSeeded = preferences_answer(R"(["alpha.exe"])", "Europe/Berlin", false);
inline const std::string kEdited = preferences_answer(R"(["Beta.exe","alpha.exe"])", "Europe/Berlin", true);
inline const std::string kSynced = preferences_answer(R"(["beta.exe","alpha.exe"])", "Asia/Tokyo", true);

// What the first of the two pushes carries, and the second.
inline const std::string kPreferencesPush =
    R"({"focusAppWhitelist":{"bundleIds":["beta.exe","alpha.exe"],"replace":true},"notifyDailySummary":true,)"
    R"("notifyFocusAppSwitch":true,"notifyPomodoroComplete":true})";
inline std::string rooms_push(const std::string& room) { return R"({"pinnedRooms":{"roomIds":[")" + room + R"("]}})"; }

inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline std::string ok(int id, std::string_view body) {
  return R"({"id":)" + std::to_string(id) + R"(,"ok":)" + std::string(body) + "}";
}

class PrefsServiceTest : public transport::testing::ServiceTest {
 protected:
  void model(const std::string& control) {
    auto done = service().control_post("user_model", control);
    ASSERT_TRUE(done) << done.error();
  }
  json::Value model_state() { return *json::parse(*service().control_get("user_model"))->find("state"); }

  // Login and key answers for U, and U's account in the model.
  void seed_account() {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    script("sorvane.v1.AuthService/Login", R"({"message":{"accessToken":")" +
                                               token::testing::jwt_at(kU, now, now + 7200, "A1") +
                                               R"(","refreshToken":"R1","user":)" + kUser + "}}");
    // The account's data key, which every sign-in brings up.
    script("sorvane.v1.EncryptionService/GetMyDek",
           R"({"message":{"dekBytes":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","dekVersion":1}})");
    model(R"({"seed":{"preferences":{"focusAppWhitelist":["alpha.exe"],"focusAppLimit":6,"afkThresholdSeconds":45,)"
          R"("timeZone":"Europe/Berlin","notifyPomodoroComplete":true,"notifyDailySummary":true,)"
          R"("notifyFocusAppSwitch":false,"receiveRoomInteractions":true},"pinnedRooms":[],"groups":[]}})");
  }

  // The UserService methods in the order they were called, from the one at `from`.
  Lines methods(std::size_t from = 0) {
    Lines out;
    for (const json::Value& r : json::parse(*service().control_get("requests?kind=rpc"))->find("requests")->as_array()) {
      const std::string_view m = r.find("method")->as_string();
      if (m.starts_with("sorvane.v1.UserService/")) out.emplace_back(m.substr(23));
    }
    return Lines(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end());
  }
  // Whether `want` occurs in `got` in this order, others allowed between.
  static bool in_order(const Lines& got, const Lines& want) {
    std::size_t at = 0;
    for (const auto& g : got) at += at < want.size() && g == want[at];
    return at == want.size();
  }
  // After the service came back: the pushes, then the pulls.
  static Lines sync_order() {
    return {"UpdatePreferences", "UpdatePreferences", "GetPreferences", "UpsertAppSetting", "SetAppBlacklisted",
            "ListAppSettings"};
  }

  // The account database of U.
  virtual std::filesystem::path data_db() = 0;
  // A row of one of its tables, read beside the program.
  template <class... Ts>
  db::RowOf<Ts...> row(const std::string& query) {
    const std::filesystem::path file = data_db();
    auto conn = db::Connection::open({.path = file.string()});
    EXPECT_TRUE(conn) << file;
    if (!conn) return {};
    auto r = (*conn)->run_blocking([&](db::Connection& c) { return c.query_one<Ts...>(query); });
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : db::RowOf<Ts...>{};
  }
  // Every row clean once the service came back: the pushed row keeps the
  // fields it carried, the service's time zone stands, the rooms pushed.
  void expect_rows_synced() {
    EXPECT_EQ((row<std::int64_t, std::string, std::int64_t>(
                  "SELECT notify_daily_summary, time_zone, local_dirty FROM local_user_preferences")),
              (std::tuple<std::int64_t, std::string, std::int64_t>{1, "Asia/Tokyo", 0}));
    EXPECT_EQ((row<std::string, std::int64_t>("SELECT room_ids_json, local_dirty FROM local_pinned_rooms")),
              (std::tuple<std::string, std::int64_t>{"[\"" + kR1 + "\"]", 0}));
    EXPECT_EQ(row<std::int64_t>("SELECT SUM(local_dirty) FROM local_app_settings"), 0);
  }
};

}  // namespace sorvane::e2e::prefs
