// A sign-in becomes a working account, through the `sorvane` binary against
// the service double: the account's folder and database with every table of
// the assembly, its keys in the vault, and the pages told; a damaged database
// is moved aside, kept, and replaced.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/db/connection.hpp"
#include "notify_server.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "platform/credentials/secret_service.hpp"
#include "platform/folders/known_folders.hpp"
#include "sorvane_process.hpp"

namespace sorvane::e2e {
namespace {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kU = "0b6bd7e0-5555-4eee-8eee-00000000000e";
const std::string kLogin =
    R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})";

class AssemblyScenario : public transport::testing::ServiceTest {
 protected:
  void script_first_sign_in() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string access = token::testing::jwt_at(kU, now, now + 3600, "A1");
    script("sorvane.v1.AuthService/Login",
           R"({"message":{"accessToken":")" + access + R"(","refreshToken":"R1","user":{"id":")" + kU +
               R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true}}})");
    script("sorvane.v1.EncryptionService/GetMyDek",
           R"({"message":{"dekBytes":")" + text::encode_base64(std::string(32, '\x07')) + R"(","dekVersion":1}})");
    script("sorvane.v1.UserService/GetPreferences",
           R"({"message":{"preferences":{"focusAppWhitelist":["Code.exe"],"afkThresholdSeconds":300,)"
           R"("timeZone":"Asia/Shanghai","focusAppLimit":4,"notifyPomodoroComplete":true,"notifyDailySummary":true}}})");
    script("sorvane.v1.UserService/ListAppSettings",
           R"({"message":{"blacklistIntervals":[{"bundleId":"Game.exe","hiddenFrom":"2024-01-01T00:00:00Z"}]}})");
  }

  // Signs in and waits for the pixel-art readiness; then lets the binary end.
  // With `bus`, the binary has the session bus.
  Lines sign_in(const RunHome& home, const char* bus = nullptr) {
    Launch launch{.env = {{"SORVANE_API_ENDPOINT", service().base_url()}, {"SORVANE_LOG", "debug"}}};
    if (bus) launch.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
    auto p = LiveSorvane::start(home, launch);
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    p->send(kLogin);
    EXPECT_TRUE(p->wait_line([](const std::string& l) { return l.starts_with(R"({"event":"pixelart:runtime-ready")"); }));
    p->close_input();
    EXPECT_EQ(p->wait_exit(), 0);
    return p->lines();
  }

  static stdfs::path account(const RunHome& home) { return home.local() / "com.sorvane.app" / "users" / kU; }

  static Lines query(const stdfs::path& file, const std::string& sql) {
    auto conn = db::Connection::open({.path = file.string()});
    EXPECT_TRUE(conn);
    if (!conn) return {};
    auto rows = (*conn)->run_blocking([&](db::Connection& c) { return c.query_all<std::string>(sql); });
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
    return rows.value_or(Lines{});
  }

  static std::size_t count_of(const Lines& lines, std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(AssemblyScenario, AFirstSignInAssemblesTheAccount) {
  RunHome home;
  script_first_sign_in();
  const Lines out = sign_in(home);
  EXPECT_EQ(count_of(out, R"({"event":"pixelart:runtime-ready","window":null,"payload":{"user_id":")" + kU + R"("}})"), 1u);
  EXPECT_EQ(count_of(out, "assembly:failed"), 0u);
  const Lines log = home.log_lines();
  EXPECT_EQ(count_of(log, "post-login 装配完成（KeyManager / FocusContext / UserContext / SyncLoop / PollLoop）"), 1u);
  EXPECT_EQ(count_of(log, R"("user_id":")" + kU + R"(","afk":30)"), 1u);

  const stdfs::path data = account(home) / "data.db";
  const Lines tables = query(data, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  for (const char* table :
       {"app_usages", "app_blacklist_intervals", "app_local_profile", "meta", "pixel_projects", "pixel_queue_items",
        "pixel_folder_items", "local_user_preferences", "local_app_settings", "local_app_identity_groups",
        "activity_tags_local", "activity_tag_rules_local", "notes_local", "note_topics_local", "toolbox_todos_local",
        "toolbox_sessions_local", "calendar_items_local", "creator_customers_local", "usage_credit_exclusions",
        "calendar_progress_links", "calendar_deleted_collections_local"}) {
    EXPECT_NE(std::ranges::find(tables, std::string(table)), tables.end()) << table;
  }
  EXPECT_EQ(query(data, "SELECT scope || ' ' || version FROM schema_migrations ORDER BY scope, version"),
            (Lines{"calendar 13", "calendar 14", "calendar 15", "focus 1", "focus 2", "focus 7", "focus 11", "focus 12",
                   "focus 16", "focus 17", "focus 18", "focus 19", "focus 20"}));
  EXPECT_EQ(query(data, "SELECT local_dirty || ' ' || focus_app_whitelist_json || ' ' || afk_threshold_seconds FROM "
                        "local_user_preferences"),
            Lines{R"(0 ["code.exe"] 300)"});
  EXPECT_EQ(query(data, "SELECT bundle_id || ' ' || hidden_from_ms || ' ' || coalesce(hidden_until_ms, '-') FROM "
                        "app_blacklist_intervals"),
            Lines{"game.exe 1704067200000 -"});
  EXPECT_EQ(query(data, "SELECT key || '=' || value FROM meta WHERE key IN ('app_blacklist_intervals_initialized_v1', "
                        "'calendar_supported_record_generation', 'activity_tags_sync_participation') ORDER BY key"),
            (Lines{"activity_tags_sync_participation=cloud", "app_blacklist_intervals_initialized_v1=1",
                   "calendar_supported_record_generation=6"}));

  const platform::KnownFolders folders{home.roaming(), home.local(), home.config()};
  // The binary ran without the test's session bus: its key is in the files.
  vault::CredentialKeyStore keys(platform::open_user_credential_store(
      folders, []() -> std::expected<std::shared_ptr<platform::CredentialStore>, platform::CredentialError> {
        return std::unexpected(platform::CredentialError{"no session bus for the binary"});
      }));
  auto vault = vault::load_vault(home.app_data() / vault::kVaultFileName, keys);
  auto key = vault->vault_dek_for_version(*ids::Uuid::parse(kU), 1);
  ASSERT_TRUE(key && *key);
  EXPECT_TRUE(**key == vault::KeyBytes(std::array<std::uint8_t, 32>{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                                      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
  EXPECT_TRUE(vault->vault_device_id());
  EXPECT_EQ(recorded("sorvane.v1.EncryptionService/GetMyDek").size(), 1u);
}

TEST_F(AssemblyScenario, ADamagedDatabaseIsKeptAsideAndTheAccountStillAssembles) {
  RunHome home;
  script_first_sign_in();
  std::string damaged(8192, '\0');
  for (std::size_t i = 0; i < damaged.size(); ++i) damaged[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::testing::write_file(account(home) / "data.db", damaged);
  auto notices = test::NotifyServer::start();
  ASSERT_NE(notices, nullptr);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  const Lines out = sign_in(home, bus);
  EXPECT_EQ(count_of(out, "assembly:failed"), 0u);

  std::vector<stdfs::path> kept;
  for (const auto& e : stdfs::directory_iterator(account(home))) {
    if (e.path().filename().string().starts_with("data.db.corrupt-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::testing::read_file(kept[0]) == damaged);
  const Lines log = home.log_lines();
  EXPECT_EQ(count_of(log, "damaged local database moved aside and recreated"), 1u);
  EXPECT_EQ(count_of(log, R"("reason":"sqlite_notadb")"), 1u);
  EXPECT_EQ(count_of(log, kept[0].string()), 1u);
  EXPECT_EQ(count_of(log, R"("message":"desktop notice")"), 1u);
  const auto shown = notices->wait_received(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Sorvane");
  EXPECT_EQ(shown[0].hints.at("desktop-entry"), "s:com.sorvane.app");
  EXPECT_FALSE(shown[0].body.empty());
  EXPECT_EQ(count_of(log, "post-login 装配完成"), 1u);
  EXPECT_EQ(query(account(home) / "data.db", "SELECT value FROM meta WHERE key = 'calendar_supported_record_generation'"),
            Lines{"6"});
}

}  // namespace
}  // namespace sorvane::e2e
