// The key manager over a real vault file and the service double.

#include "feature/encryption/key_manager/key_manager.hpp"

#include <gtest/gtest.h>

#include "feature/encryption/key_manager/testing.hpp"
#include "kernel/stronghold_store/vault_store.hpp"

namespace sorvane::encryption {
namespace {

using boost::asio::awaitable;
using testing::key_of;
using testing::kGetDekByVersion;
using testing::kGetMyDek;
using testing::kOtherUser;
using testing::kRotateMyDek;
using testing::kUser;

using Void = KeyManager::Result<void>;
using Key = KeyManager::Result<vault::KeyBytes>;

class KeyManagerTest : public testing::KeyServiceTest {
 protected:
  Void login(std::optional<std::string> token = std::string(kToken)) {
    return run([&] { return km_->on_login(token); });
  }
  Void login_offline() {
    return run([&] { return km_->on_login_offline(); });
  }
  KeyManager::Result<ActiveDek> active() {
    return run([&] { return km_->active_dek(); });
  }
  Key dek_for(std::int32_t version) {
    return run([&] { return km_->dek_for_version(version, std::string(kToken)); });
  }
  KeyManager::Result<std::optional<vault::KeyBytes>> cached(std::int32_t version) {
    return run([&] { return km_->cached_dek(version); });
  }
  KeyManager::Result<bool> reconcile() {
    return run([&] { return km_->reconcile_active_dek(std::string(kToken)); });
  }
  KeyManager::Result<std::int32_t> rotate(std::string password) {
    return run([&] { return km_->rotate_dek(password, std::string(kToken)); });
  }
  std::optional<std::int32_t> active_version() { return status(km_).active_version; }
  std::vector<std::int32_t> cache_versions() { return status(km_).cached_versions; }
  void close_vault() { ASSERT_TRUE(vault_.store()->vault_close()); }
  std::vector<std::string> revocation_lines() {
    std::vector<std::string> out;
    for (const std::string& line : capture_.lines()) {
      if (line.find("吊销") != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

TEST_F(KeyManagerTest, SignInTakesTheVaultsNewestKeyWithoutTheService) {
  const struct {
    std::vector<std::int32_t> stored;
    std::int32_t active;
  } cases[] = {{{3, 7}, 7}, {{-1, 2}, 2}, {{-5, -2}, -2}};
  for (const auto& c : cases) {
    km_ = make_key_manager(kUser);
    ASSERT_TRUE(vault_.store()->vault_remove_user_deks(kUser));
    for (std::int32_t v : c.stored) store_in_vault(kUser, v, static_cast<std::uint8_t>(0x40 + v));
    store_in_vault(kOtherUser, 99, 0x99);  // another account's keys are not this one's
    ASSERT_TRUE(login());
    auto a = active();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, c.active);
    EXPECT_EQ(a->key, key_of(static_cast<std::uint8_t>(0x40 + c.active)));
    EXPECT_TRUE(cache_versions().empty());
  }
  EXPECT_TRUE(recorded(kGetMyDek).empty());
}

TEST_F(KeyManagerTest, SignInWithAnEmptyVaultStoresTheServicesKeyFirst) {
  script_my_dek(1, 0x11);
  ASSERT_TRUE(login());
  EXPECT_EQ(in_vault(1), key_of(0x11));
  EXPECT_EQ(active_version(), 1);
  auto calls = recorded(kGetMyDek);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].find("headers")->find("authorization")->as_string(), "Bearer " + std::string(kToken));

  // What a later sign-in finds, offline.
  km_ = make_key_manager(kUser);
  ASSERT_TRUE(login_offline());
  EXPECT_EQ(active_version(), 1);
}

TEST_F(KeyManagerTest, SignInFailuresLeaveNothingBehind) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string expected;  // display text
  } cases[] = {
      {"31-byte key", [&] { script_my_dek(1, 0x31, 31); }, std::string(kNoActiveDekText)},
      {"33-byte key", [&] { script_my_dek(1, 0x33, 33); }, std::string(kNoActiveDekText)},
      {"service down", [&] { script(kGetMyDek, testing::error_reply("unavailable")); },
       "RPC 调用失败: RPC 失败 code=Unavailable reason=None"},
      {"full disk",
       [&] {
         script_my_dek(1, 0x44);
         vault_.files().fail_next(1);
       },
       "vault 操作失败: 存储 IO：No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    km_ = make_key_manager(kUser);
    c.arrange();
    auto done = login();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), c.expected);
    EXPECT_EQ(active().error(), KeyManagerError::no_active_dek());
  }
}

TEST_F(KeyManagerTest, AClosedVaultFailsEveryVaultStep) {
  store_in_vault(kUser, 1, 0x01);
  close_vault();
  const std::string closed = "vault 操作失败: 存储 IO：" + std::string(vault::kClosedText);
  EXPECT_EQ(login().error().display(), closed);
  EXPECT_EQ(login_offline().error().display(), closed);
  EXPECT_EQ(dek_for(1).error().display(), closed);
  EXPECT_EQ(cached(1).error().display(), closed);
  EXPECT_TRUE(recorded(kGetMyDek).empty());
}

TEST_F(KeyManagerTest, OfflineSignInNeedsAKeyInTheVault) {
  EXPECT_EQ(login_offline().error(), KeyManagerError::no_active_dek());
  EXPECT_EQ(status(km_), DekStatus{});
}

TEST_F(KeyManagerTest, LookupsGoMemoryThenVaultThenService) {
  script_my_dek(4, 0x04);
  ASSERT_TRUE(login());  // 4 from the service
  store_in_vault(kUser, 3, 0x03);

  // cached_dek reads the vault on every call and keeps nothing.
  EXPECT_EQ(cached(3).value(), key_of(0x03));
  EXPECT_TRUE(cache_versions().empty());
  // dek_for_version keeps what the vault gave.
  EXPECT_EQ(dek_for(3).value(), key_of(0x03));
  EXPECT_EQ(cache_versions(), std::vector<std::int32_t>{3});

  // A second sign-in of the account, its cache empty.
  auto fresh = make_key_manager(kUser);
  ASSERT_TRUE(run([&] { return fresh->on_login_offline(); }));

  // From here on memory alone answers: the vault is closed.
  close_vault();
  EXPECT_EQ(run([&] { return fresh->dek_for_version(4, std::nullopt); }).value(), key_of(0x04))
      << "the active key, with an empty cache";
  EXPECT_EQ(dek_for(4).value(), key_of(0x04)) << "the active key, with the cache holding another";
  EXPECT_EQ(dek_for(3).value(), key_of(0x03));
  EXPECT_EQ(cached(3).value(), key_of(0x03));
  EXPECT_TRUE(cached(5).error().is<KeyManagerError::Vault>());
  EXPECT_TRUE(recorded(kGetDekByVersion).empty());
}

TEST_F(KeyManagerTest, AKeyFromTheServiceIsStoredThenKept) {
  script(kGetDekByVersion, testing::dek_reply(-3, key(0x0d)));
  EXPECT_EQ(dek_for(-3).value(), key_of(0x0d));
  EXPECT_EQ(in_vault(-3), key_of(0x0d));
  EXPECT_EQ(dek_for(-3).value(), key_of(0x0d));
  auto calls = recorded(kGetDekByVersion);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].find("request")->find("dekVersion")->as_i64(), -3);
  EXPECT_EQ(calls[0].find("headers")->find("authorization")->as_string(), "Bearer " + std::string(kToken));
  EXPECT_EQ(status(km_), (DekStatus{std::nullopt, {-3}})) << "no active key: lookups still work";
}

TEST_F(KeyManagerTest, UnusableServiceKeysAreNeitherStoredNorKept) {
  const std::string revoked = R"(,"revokedAt":"1970-01-01T00:00:00Z")";
  const struct {
    const char* name;
    std::string reply;
    KeyManagerError expected;
  } cases[] = {
      {"31 bytes", testing::dek_reply(5, key(0x31, 31)), KeyManagerError::no_active_dek()},
      {"33 bytes and revoked", testing::dek_reply(5, key(0x33, 33), revoked), KeyManagerError::no_active_dek()},
      {"another version", testing::dek_reply(6, key(0x36)), KeyManagerError::no_active_dek()},
      {"another version, revoked", testing::dek_reply(6, key(0x37), revoked), KeyManagerError::no_active_dek()},
      {"revoked", testing::dek_reply(5, key(0x38), revoked), KeyManagerError::revoked()},
      {"service down", testing::error_reply("unavailable", "down"),
       KeyManagerError::rpc({transport::TransportError::Rpc{transport::RpcErrorCode::Unavailable, {}, "down"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(kGetDekByVersion, c.reply);
    EXPECT_EQ(dek_for(5).error(), c.expected);
    EXPECT_EQ(in_vault(5), std::nullopt);
    EXPECT_TRUE(cache_versions().empty());
  }
}

TEST_F(KeyManagerTest, AReplyWithoutItsVersionCountsForTheRequestedOne) {
  script(kGetDekByVersion, R"({"message":{"dekBytes":")" + testing::b64(key(0x05)) + R"("}})");
  EXPECT_EQ(dek_for(5).value(), key_of(0x05));
  EXPECT_EQ(in_vault(5), key_of(0x05));
}

TEST_F(KeyManagerTest, ARevokedVersionIsASecurityEvent) {
  const std::string revoked = R"(,"revokedAt":"2024-01-01T00:00:00Z")";
  script(kGetDekByVersion, testing::dek_reply(2, key(0x02), revoked));
  EXPECT_EQ(dek_for(2).error(), KeyManagerError::revoked());
  auto lines = revocation_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"ERROR")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("version":2,"user_id":")" + kUser.to_string() + "\""), std::string::npos) << lines[0];

  // A removal that fails is a warning, before the same error.
  capture_.clear();
  observer_->set([&](const transport::RpcCompletion& c) {
    if (c.operation.ends_with("GetDekByVersion")) (void)vault_.store()->vault_close();
  });
  EXPECT_EQ(dek_for(2).error(), KeyManagerError::revoked());
  lines = revocation_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("level":"WARN")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("e":"Io(\")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("level":"ERROR")"), std::string::npos);
}

TEST_F(KeyManagerTest, AFailedVaultWriteDropsTheFetchedKey) {
  script(kGetDekByVersion, testing::dek_reply(8, key(0x08)));
  vault_.files().fail_next(1);
  EXPECT_TRUE(dek_for(8).error().is<KeyManagerError::Vault>());
  EXPECT_TRUE(cache_versions().empty());
  // The vault keeps what it could not write yet; the next lookup takes it
  // from there.
  EXPECT_EQ(dek_for(8).value(), key_of(0x08));
  EXPECT_EQ(cache_versions(), std::vector<std::int32_t>{8});
  EXPECT_EQ(recorded(kGetDekByVersion).size(), 1u);
}

TEST_F(KeyManagerTest, ReconcileOnlyEverMovesUp) {
  store_in_vault(kUser, 5, 0x05);
  ASSERT_TRUE(login());
  for (std::int32_t served : {5, 4}) {
    script_my_dek(served, 0x50);
    const int writes = vault_.files().writes();
    EXPECT_EQ(reconcile(), false);
    EXPECT_EQ(vault_.files().writes(), writes) << served;
    EXPECT_EQ(active()->key, key_of(0x05));
  }
  script_my_dek(6, 0x06);
  EXPECT_EQ(reconcile(), true);
  EXPECT_EQ(in_vault(6), key_of(0x06));
  EXPECT_EQ(status(km_), (DekStatus{6, {5}}));
  EXPECT_EQ(dek_for(5).value(), key_of(0x05));

  // With no active key, whatever the service has.
  km_ = make_key_manager(kUser);
  script_my_dek(-7, 0x07);
  EXPECT_EQ(reconcile(), true);
  EXPECT_EQ(status(km_), (DekStatus{-7, {}}));

  script(kGetMyDek, testing::error_reply("unavailable"));
  EXPECT_TRUE(reconcile().error().is<KeyManagerError::Rpc>());
  script_my_dek(9, 0x09, 16);
  EXPECT_EQ(reconcile().error(), KeyManagerError::no_active_dek());
  script_my_dek(9, 0x09);
  vault_.files().fail_next(1);
  EXPECT_TRUE(reconcile().error().is<KeyManagerError::Vault>());
  EXPECT_EQ(status(km_), (DekStatus{-7, {}}));
}

TEST_F(KeyManagerTest, RotationInstallsTheNewKeyAndKeepsTheOld) {
  store_in_vault(kUser, 1, 0x01);
  ASSERT_TRUE(login());
  script(kRotateMyDek, R"({"message":{"newDekVersion":2}})");
  script_my_dek(2, 0x02);
  EXPECT_EQ(rotate("pw-1"), 2);
  EXPECT_EQ(status(km_), (DekStatus{2, {1}}));
  EXPECT_EQ(in_vault(2), key_of(0x02));
  auto calls = recorded(kRotateMyDek);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].find("request")->find("password")->as_string(), "pw-1");
  EXPECT_EQ(calls[0].find("headers")->find("authorization")->as_string(), "Bearer " + std::string(kToken));
}

TEST_F(KeyManagerTest, AFailedRotationChangesNothingHere) {
  store_in_vault(kUser, 1, 0x01);
  ASSERT_TRUE(login());
  const struct {
    const char* name;
    std::function<void()> arrange;
    KeyManagerError expected;
  } cases[] = {
      {"wrong password", [&] { script(kRotateMyDek, testing::error_reply("permission_denied")); },
       KeyManagerError::password_rejected()},
      {"other refusal", [&] { script(kRotateMyDek, testing::error_reply("failed_precondition", "later")); },
       KeyManagerError::rpc(
           {transport::TransportError::Rpc{transport::RpcErrorCode::FailedPrecondition, {}, "later"}})},
      {"another version",
       [&] {
         script(kRotateMyDek, R"({"message":{"newDekVersion":4}})");
         script_my_dek(3, 0x03);
       },
       KeyManagerError::no_active_dek()},
      {"short key",
       [&] {
         script(kRotateMyDek, R"({"message":{"newDekVersion":4}})");
         script_my_dek(4, 0x04, 31);
       },
       KeyManagerError::no_active_dek()},
      {"vault refuses",
       [&] {
         script(kRotateMyDek, R"({"message":{"newDekVersion":4}})");
         script_my_dek(4, 0x04);
         vault_.files().fail_next(1);
       },
       KeyManagerError::vault(vault::VaultStoreError::io("No space left on device"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(rotate("pw"), std::unexpected(c.expected));
    EXPECT_EQ(status(km_), (DekStatus{1, {}}));
    EXPECT_EQ(active()->key, key_of(0x01));
    EXPECT_EQ(in_vault(3), std::nullopt);
  }
}

TEST_F(KeyManagerTest, StatusListsFormerActiveKeysAscending) {
  EXPECT_EQ(status(km_), DekStatus{});
  store_in_vault(kUser, -1, 0x0f);
  ASSERT_TRUE(login());
  for (std::int32_t v : {2, 5}) {
    script_my_dek(v, static_cast<std::uint8_t>(v));
    ASSERT_EQ(reconcile(), true);
  }
  EXPECT_EQ(status(km_), (DekStatus{5, {-1, 2}}));
}

TEST(KeyManagerErrorForms, DisplayAndDebug) {
  using transport::TransportError;
  const struct {
    KeyManagerError error;
    const char* display;
    const char* debug;
  } cases[] = {
      {KeyManagerError::no_active_dek(), "无 active DEK；启动序列错误或 vault 空+离线", "NoActiveDek"},
      {KeyManagerError::revoked(), "DEK 已被紧急吊销", "Revoked"},
      {KeyManagerError::password_rejected(), "密码二次确认失败（RotateMyDek）", "PasswordRejected"},
      {KeyManagerError::vault(vault::VaultStoreError::io("locked")), "vault 操作失败: 存储 IO：locked",
       R"(Vault(Io("locked")))"},
      {KeyManagerError::rpc({TransportError::Network{"refused \"x\""}}), "RPC 调用失败: 网络/IO：refused \"x\"",
       R"(Rpc(Network("refused \"x\"")))"},
      {KeyManagerError::rpc({TransportError::Rpc{transport::RpcErrorCode::PermissionDenied, "r", "m"}}),
       R"(RPC 调用失败: RPC 失败 code=PermissionDenied reason=Some("r"))",
       R"(Rpc(Rpc { code: PermissionDenied, reason: Some("r"), message: "m" }))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace sorvane::encryption
