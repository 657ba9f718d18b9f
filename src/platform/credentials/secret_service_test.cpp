// Runs against a keyring daemon that the test command starts and unlocks
// (with_keyring.sh).

#include "platform/credentials/secret_service.hpp"

#include <gtest/gtest.h>

#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::platform {
namespace {

namespace stdfs = std::filesystem;

std::shared_ptr<SecretServiceCredentialStore> connected() {
  auto store = SecretServiceCredentialStore::connect();
  if (!store) ADD_FAILURE() << store.error().text;
  return store.value_or(nullptr);
}

TEST(SecretService, KeepsReadsAndReplacesEntries) {
  auto store = connected();
  ASSERT_TRUE(store);
  const std::string service = "com.sorvane.test.entries";
  EXPECT_FALSE(store->read_secret(service, "alice").value().has_value());

  struct Case {
    const char* name;
    std::string secret;
  } cases[] = {
      {"text", "0123abcd"},
      {"replaced by a shorter one", "ab"},
      {"empty", ""},
      {"non-ASCII and a NUL byte", std::string("pässwört\0x", 11)},
      {"the longest allowed", std::string(kMaxCredentialSecretBytes, 'k')},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store->write_secret(service, "alice", c.secret)) << c.name;
    EXPECT_EQ(store->read_secret(service, "alice").value(), c.secret) << c.name;
    // A new connection finds the same: the entry lives in the service.
    EXPECT_EQ(SecretServiceCredentialStore::connect().value()->read_secret(service, "alice").value(), c.secret)
        << c.name;
  }
  EXPECT_FALSE(store->read_secret(service, "bob").value().has_value()) << "entries are per account";
  EXPECT_FALSE(store->read_secret(service + ".other", "alice").value().has_value()) << "and per service";

  EXPECT_EQ(store->write_secret(service, "alice", std::string(kMaxCredentialSecretBytes + 1, 'k')).error().text,
            "credential secret is too long");
  EXPECT_EQ(store->write_secret("", "alice", "x").error().text, "invalid credential attribute: service");
  EXPECT_EQ(store->read_secret(service, std::string("a\0b", 3)).error().text,
            "invalid credential attribute: account");
  EXPECT_EQ(store->read_secret(service, "alice").value(), std::string(kMaxCredentialSecretBytes, 'k'));
}

// The vault key goes to the service and nowhere on disk; a key an older
// run left in the fallback file is taken over and its file deleted.
TEST(SecretService, HoldsTheVaultKeyOffDisk) {
  fs::testing::TempDir root;
  const auto folders = KnownFolders::under(root.path());
  const auto fallback = root / "config" / FileCredentialStore::kFolderName;
  logging::LogCapture capture;

  const std::string service = "com.sorvane.test.vault";
  auto made = vault::CredentialKeyStore(open_user_credential_store(folders), service).load_vault_key();
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_EQ(vault::CredentialKeyStore(open_user_credential_store(folders), service).load_vault_key().value(), *made);
  EXPECT_EQ(connected()->read_secret(service, vault::kVaultKeyAccount).value(), text::lower_hex(made->bytes()));
  EXPECT_FALSE(stdfs::exists(fallback)) << "nothing written to disk";

  const std::string old_service = "com.sorvane.test.upgrade";
  const std::string old_key(64, 'e');
  ASSERT_TRUE(FileCredentialStore::for_user(folders).write_secret(old_service, vault::kVaultKeyAccount, old_key));
  auto taken = vault::CredentialKeyStore(open_user_credential_store(folders), old_service).load_vault_key();
  ASSERT_TRUE(taken.has_value()) << taken.error().text;
  EXPECT_EQ(text::lower_hex(taken->bytes()), old_key) << "the old vault still opens";
  EXPECT_EQ(connected()->read_secret(old_service, vault::kVaultKeyAccount).value(), old_key);
  EXPECT_FALSE(stdfs::exists(fallback / old_service)) << "the clear copy is gone";

  EXPECT_FALSE(capture.contains("WARN"));
  EXPECT_FALSE(capture.contains(old_key));
  EXPECT_FALSE(capture.contains(text::lower_hex(made->bytes())));
}

}  // namespace
}  // namespace sorvane::platform
