// A signed-in account's keys, from sign-in to rotation, driven through the
// JSON-lines bridge and the real router, setup's registrations, vault file,
// token session and transport against the service double. The slot is
// filled as post-login assembly fills it, and the authentication state is
// registered as start-up registers it; both run here in the test until
// they land, then this moves to the binary.

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/key_manager/key_manager_slot.hpp"
#include "feature/encryption/key_manager/testing.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/token_session.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::e2e {
namespace {

using boost::asio::awaitable;
using encryption::testing::key_of;
using encryption::testing::kGetMyDek;
using encryption::testing::kRotateMyDek;
using encryption::testing::kUser;

constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's wall time
constexpr std::string_view kPassword = "Tr0ub4dor&3 pw";

class EncryptionSession : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    vault_ = load();
    transport_ =
        transport::new_http_auth_transport(service().base_url(), std::chrono::seconds(2), std::chrono::seconds(10),
                                           std::make_shared<transport::NoopTransportObserver>());
    ASSERT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, rt_.executor());
    shell_->windows().create("main", true);

    // As start-up registers them: the process's token session, signed in,
    // and every state of the build.
    tokens_ = token::new_token_session(transport_, vault_, std::make_shared<token::testing::RecordingHooks>(),
                                       rt_.blocking(), {std::make_shared<async::ManualClock>(), [] { return 0u; }});
    access_ = token::testing::jwt_at(kUser.to_string(), kNow, kNow + 900, "session-sig");
    tokens_->set_token_pair(vault::TokenPair{access_, "refresh-1"});
    registry::SetupInputs inputs;
    inputs.transport = transport_;
    inputs.vault = vault_;
    inputs.blocking = rt_.blocking();
    inputs.tokens = tokens_;
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, INT_MIN, INT_MAX));
    router::install_router(*shell_, setup::build_command_set());
    bridge_->attach(*shell_);
  }

  void TearDown() override {
    rt_.shutdown();
    shell_.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  std::shared_ptr<vault::StrongholdSecretStore> load() { return vault::load_vault(dir_.path() / "vault.snap", keys_); }

  // One invocation and its answer.
  std::string call(std::string_view line) {
    bridge_->handle_line(line);
    std::string answer;
    char c;
    while (::read(out_[0], &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  fs::testing::TempDir dir_;
  vault::CredentialKeyStore keys_{std::make_shared<platform::MemoryCredentialStore>()};
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<token::TokenSession> tokens_;
  std::string access_;
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  logging::LogCapture capture_;
};

TEST_F(EncryptionSession, SignInStatusRotationAndReopen) {
  const std::string status = R"({"id":"s","cmd":"encrypted_sync_status","args":{}})";
  EXPECT_EQ(call(status), R"({"id":"s","err":"未登录或 KeyManager 未初始化"})");

  // 1. Sign-in: the service's key goes into "vault.snap".
  script(kGetMyDek, encryption::testing::dek_reply(1, encryption::testing::key_text(0x01)));
  auto km = std::make_shared<encryption::KeyManager>(transport_, vault_, kUser, rt_.blocking());
  ASSERT_TRUE(run([&] { return km->on_login(access_); }));
  auto slot = shell_->states().try_get<encryption::KeyManagerSlot>();
  ASSERT_NE(slot, nullptr);
  run([&] { return slot->publish(km); });
  EXPECT_EQ(load()->vault_dek_for_version(kUser, 1).value(), key_of(0x01));

  // A value sealed before the rotation.
  focus::EncryptionAdapter adapter(km, kUser);
  auto before = run([&] { return adapter.encrypt_field("written under 1", encryption::kNotePayloadLabel); });
  ASSERT_TRUE(before);
  EXPECT_EQ(before->dek_version, 1);

  // 2.
  EXPECT_EQ(call(status),
            R"({"id":"s","ok":{"current_dek_version":1,"historical_versions":[],"has_active_dek":true}})");

  // 3. A wrong password changes nothing.
  script(kRotateMyDek, encryption::testing::error_reply("permission_denied", "bad password"));
  const std::string rotate =
      R"({"id":"r","cmd":"rotate_my_dek","args":{"password":)" + test::json_quote(kPassword) + "}}";
  EXPECT_EQ(call(rotate), R"({"id":"r","err":"密码错误"})");
  EXPECT_EQ(call(status),
            R"({"id":"s","ok":{"current_dek_version":1,"historical_versions":[],"has_active_dek":true}})");
  EXPECT_EQ(load()->vault_latest_dek(kUser).value()->version, 1);

  // 4.
  script(kRotateMyDek, R"({"message":{"newDekVersion":2}})");
  script(kGetMyDek, encryption::testing::dek_reply(2, encryption::testing::key_text(0x02)));
  EXPECT_EQ(call(rotate), R"({"id":"r","ok":2})");
  EXPECT_EQ(call(status),
            R"({"id":"s","ok":{"current_dek_version":2,"historical_versions":[1],"has_active_dek":true}})");

  // 5. The reopened vault holds both keys, and old values still open
  //    (a later offline sign-in of the same account).
  auto reopened = load();
  EXPECT_EQ(reopened->vault_dek_for_version(kUser, 1).value(), key_of(0x01));
  EXPECT_EQ(reopened->vault_dek_for_version(kUser, 2).value(), key_of(0x02));
  auto later = std::make_shared<encryption::KeyManager>(transport_, reopened, kUser, rt_.blocking());
  ASSERT_TRUE(run([&] { return later->on_login_offline(); }));
  focus::EncryptionAdapter later_adapter(later, kUser);
  EXPECT_EQ(run([&] {
              return later_adapter.decrypt_field_text(before->ciphertext, before->nonce, encryption::kNotePayloadLabel,
                                                      std::nullopt, before->dek_version);
            }),
            "written under 1");

  // 6. The password went out once per rotation, in RotateMyDek's body, and
  //    nowhere else: no other request, answer, log line or the vault file.
  auto all = service().control_get("requests");
  ASSERT_TRUE(all);
  auto records = json::parse(*all);
  ASSERT_TRUE(records);
  int carrying = 0;
  for (const json::Value& r : records->find("requests")->as_array()) {
    const json::Value* body = r.find("body_base64");
    auto bytes =
        body ? text::decode_base64_unpadded(std::string_view(body->as_string()).substr(0, body->as_string().find('=')),
                                            text::Base64Alphabet::standard)
             : std::nullopt;
    const bool has = bytes && bytes->find(kPassword) != std::string::npos;
    if (has) {
      ++carrying;
      EXPECT_EQ(r.find("method")->as_string(), kRotateMyDek);
    }
    EXPECT_EQ(r.find("raw_query")->as_string().find("Tr0ub4dor"), std::string::npos);
  }
  EXPECT_EQ(carrying, 2);
  EXPECT_FALSE(capture_.contains("Tr0ub4dor"));
  EXPECT_FALSE(capture_.contains("written under 1")) << "a plaintext reached a log line";
  std::ifstream file(dir_.path() / "vault.snap", std::ios::binary);
  const std::string snap((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(snap.empty());
  EXPECT_EQ(snap.find("Tr0ub4dor"), std::string::npos);
}

}  // namespace
}  // namespace sorvane::e2e
