// Start-up, the single instance, deep links, the shell's own commands and
// every way out, through the binary.

#include "sorvane_process.hpp"

#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "platform/credentials/secret_service.hpp"
#include "platform/folders/known_folders.hpp"
#include "tests/fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace sorvane::e2e {
namespace {

const std::string kVerifyToken(43, 'v');

bool has(const std::string& line, std::string_view text) { return line.find(text) != std::string::npos; }

// Answers once setup is done: the loop serves pages only after it.
void expect_ready(LiveSorvane& run, int id) {
  auto answer = run.call(id, "deeplink_take_pending_reset_password");
  ASSERT_TRUE(answer) << run.error_text();
  EXPECT_EQ(*answer, "{\"id\":" + std::to_string(id) + ",\"ok\":null}");
}

void expect_clean_stop(const RunHome& home) {
  auto log = home.log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(has(log.back(), "client.lifecycle.stopped")) << log.back();
}

platform::KnownFolders folders_of(const RunHome& home) {
  return platform::KnownFolders{home.roaming(), home.local(), home.config()};
}

// The vault as the binary keeps it, with its key where the binary finds it.
std::shared_ptr<vault::StrongholdSecretStore> open_vault(const RunHome& home) {
  auto folders = folders_of(home);
  vault::CredentialKeyStore keys(platform::open_user_credential_store(folders));
  return vault::load_vault(home.app_data() / vault::kVaultFileName, keys);
}

TEST(StartupE2E, OnePrimaryTakesTheLinksOfEveryStart) {
  auto service = test::FakeService::start();
  ASSERT_TRUE(service) << service.error();
  RunHome home;
  auto primary = LiveSorvane::start(
      home, {{"--autostart", "sorvane://invite?code=A1"}, {{"SORVANE_API_ENDPOINT", service->base_url()}}, {}});
  ASSERT_TRUE(primary);
  // 1. Two arguments: the plug-in takes no link, the argument scan does.
  auto first = primary->wait_line([](const std::string& l) { return l.starts_with("{\"event\""); });
  ASSERT_TRUE(first) << primary->error_text();
  EXPECT_EQ(*first, R"({"event":"deeplink:action","window":null,"payload":{"kind":"invite","token":"A1"}})");
  EXPECT_EQ(primary->call(1, "plugin:window|is_visible"), R"({"id":1,"ok":false})");

  // 2. A later start hands its link over and leaves quietly.
  auto later = LiveSorvane::start(home, {{"sorvane://verify-email?token=" + kVerifyToken}, {}, {}});
  ASSERT_TRUE(later);
  later->close_input();
  EXPECT_EQ(later->wait_exit(), 0) << later->error_text();
  EXPECT_TRUE(later->lines().empty());
  EXPECT_TRUE(primary->wait_line([](const std::string& l) { return has(l, "\"kind\":\"verify_email\""); }));
  EXPECT_EQ(primary->call(2, "plugin:window|is_visible"), R"({"id":2,"ok":true})");

  // 3. Each link waits in its own place.
  EXPECT_EQ(primary->call(3, "deeplink_take_pending"), R"({"id":3,"ok":{"kind":"invite","token":"A1"}})");
  EXPECT_EQ(primary->call(4, "deeplink_take_pending_verify_email"),
            R"({"id":4,"ok":{"kind":"verify_email","token":")" + kVerifyToken + "\"}}");

  // 4. The shell's own commands go through the context's tables.
  EXPECT_EQ(primary->call(5, "plugin:window|set_size"),
            R"({"id":5,"err":"Command plugin:window|set_size not allowed by ACL"})");
  EXPECT_EQ(primary->call(6, "plugin:window|is_visible", R"(,"window":"Main")"),
            R"({"id":6,"err":"Command plugin:window|is_visible not allowed by ACL"})");
  EXPECT_EQ(primary->call(7, "plugin:app|version"), R"({"id":7,"err":"Command plugin:app|version not found"})");
  EXPECT_EQ(primary->call(8, "plugin:window|close"), R"({"id":8,"ok":null})");
  EXPECT_EQ(primary->call(9, "plugin:window|is_visible"), R"({"id":9,"ok":false})");

  // 5. End of input ends it; the next start is the primary.
  primary->close_input();
  EXPECT_EQ(primary->wait_exit(), 0) << primary->error_text();
  expect_clean_stop(home);
  auto next = LiveSorvane::start(home, {{}, {{"SORVANE_API_ENDPOINT", service->base_url()}}, {}});
  expect_ready(*next, 1);
  next->close_input();
  EXPECT_EQ(next->wait_exit(), 0);

  // 8. Nothing of this asked the service anything.
  auto requests = service->control_get("requests");
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_EQ(*requests, R"({"requests":[]})");
}

TEST(StartupE2E, SignalsEndTheSessionOrAskForAnExit) {
  RunHome home;
  {
    std::filesystem::create_directories(home.app_data());
    auto seeded = open_vault(home);
    auto stored = seeded->vault_store_tokens(vault::TokenPair{"access-1", "refresh-1"});
    ASSERT_TRUE(stored) << stored.error().display();
    ASSERT_TRUE(seeded->vault_close());
  }
  // 6. The session ends: everything written stays, the token pair included.
  auto first = LiveSorvane::start(home, {});
  expect_ready(*first, 1);
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0) << first->error_text();
  expect_clean_stop(home);
  EXPECT_EQ(open_vault(home)->vault_tokens().value(), (vault::TokenPair{"access-1", "refresh-1"}));

  // An interrupt asks for an exit without a code: it goes through the gate.
  auto second = LiveSorvane::start(home, {});
  expect_ready(*second, 1);
  second->signal(SIGINT);
  EXPECT_EQ(second->wait_exit(), 0) << second->error_text();
  expect_clean_stop(home);
  EXPECT_EQ(open_vault(home)->vault_tokens().value(), (vault::TokenPair{"access-1", "refresh-1"}));
}

TEST(StartupE2E, WithoutAnyFolderTheStartIsRefusedAndWritesNothing) {
  RunHome home;
  const auto cwd = home.root() / "cwd";
  std::filesystem::create_directories(cwd);
  Launch launch{{}, {}, cwd};
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                           "SORVANE_ROAMING_APPDATA", "SORVANE_LOCAL_APPDATA", "SORVANE_CONFIG_HOME",
                           "SORVANE_RUNTIME_DIR"}) {
    launch.env.emplace_back(name, std::nullopt);
  }
  auto run = LiveSorvane::start(home, launch);
  ASSERT_TRUE(run);
  run->close_input();
  EXPECT_EQ(run->wait_exit(), 1);
  EXPECT_TRUE(run->error_text().starts_with("sorvane: ")) << run->error_text();
  EXPECT_TRUE(run->lines().empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    left.push_back(entry.path().lexically_relative(home.root()).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"cwd"});
}

TEST(StartupE2E, AWaitPidBeyondWhatAProcessIdCanBeIsNoWait) {
  RunHome home;
  for (std::string value : {"2147483648", "4294967295", "+0", "-5", "12x"}) {
    auto run = LiveSorvane::start(home, {{"--sorvane-wait-pid=" + value}, {}, {}});
    expect_ready(*run, 1);
    run->close_input();
    EXPECT_EQ(run->wait_exit(), 0) << value;
  }
}

}  // namespace
}  // namespace sorvane::e2e
