#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/text/hex.hpp"
#include "kernel/fs/testing.hpp"

#include <gtest/gtest.h>

namespace sorvane::vault {
namespace {

constexpr std::string_view kService = platform::kAppIdentifier;

std::string hex_of(const KeyBytes& key) { return text::lower_hex(key.bytes()); }

TEST(CredentialKeyStore, DecodesTheStoredSecret) {
  const std::string good = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string secret;
    std::optional<std::string> error;
  } cases[] = {
      {"lower-case hex", good, std::nullopt},
      {"upper-case hex", upper, std::nullopt},
      {"63 characters", good.substr(1), std::string(kKeyDamagedText)},
      {"not hex", "zz" + good.substr(2), std::string(kKeyDamagedText)},
      {"white space", " " + good.substr(1), std::string(kKeyDamagedText)},
      {"62 characters", good.substr(2), std::string(kKeyLengthText)},
      {"66 characters", good + "00", std::string(kKeyLengthText)},
      {"empty", "", std::string(kKeyLengthText)},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    store->set_raw(kService, kVaultKeyAccount, c.secret);
    auto key = CredentialKeyStore(store).load_vault_key();
    if (c.error) {
      ASSERT_FALSE(key.has_value()) << c.name;
      EXPECT_EQ(key.error(), VaultStoreError::io(*c.error)) << c.name;
    } else {
      ASSERT_TRUE(key.has_value()) << c.name;
      EXPECT_EQ(hex_of(*key), good) << c.name;
    }
    EXPECT_EQ(store->write_calls(), 0u) << c.name << ": an existing entry is never replaced";
  }
}

TEST(CredentialKeyStore, MakesAndStoresAKeyWhenThereIsNone) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  CredentialKeyStore keys(store);
  auto first = keys.load_vault_key();
  ASSERT_TRUE(first.has_value());
  auto stored = store->raw(kService, kVaultKeyAccount);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, hex_of(*first));
  EXPECT_NE(*first, KeyBytes());
  EXPECT_EQ(keys.load_vault_key().value(), *first);
  EXPECT_EQ(store->write_calls(), 1u);
}

TEST(CredentialKeyStore, PassesFailuresOnAsIo) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  store->fail_reads(1, "store locked");
  EXPECT_EQ(CredentialKeyStore(store).load_vault_key().error(), VaultStoreError::io("store locked"));

  store->fail_writes(1, "store full");
  EXPECT_EQ(CredentialKeyStore(store).load_vault_key().error(), VaultStoreError::io("store full"));
  EXPECT_FALSE(store->raw(kService, kVaultKeyAccount).has_value());

  store->set_raw(kService, kVaultKeyAccount, std::string("\xff", 1));
  EXPECT_EQ(CredentialKeyStore(store).load_vault_key().error().text,
            "credential secret is not valid UTF-8 text");

  store->set_raw(kService, kVaultKeyAccount, std::nullopt);
  RandomSource broken = [](std::span<std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected("no entropy");
  };
  EXPECT_EQ(CredentialKeyStore(store, std::string(kService), broken).load_vault_key().error(),
            VaultStoreError::io("no entropy"));
  EXPECT_EQ(store->write_calls(), 1u) << "nothing is stored without a key";
}

TEST(CredentialKeyStore, KeepsTheKeyInTheFileStandIn) {
  fs::testing::TempDir temp;
  const std::filesystem::path& root = temp.path();
  auto folders = platform::KnownFolders::under(root);
  auto made = CredentialKeyStore(std::make_shared<platform::FileCredentialStore>(
                                     platform::FileCredentialStore::for_user(folders)))
                  .load_vault_key();
  ASSERT_TRUE(made.has_value());
  auto again = CredentialKeyStore(std::make_shared<platform::FileCredentialStore>(
                                      platform::FileCredentialStore::for_user(folders)))
                   .load_vault_key();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *made);
  // The key lives in the configuration folder, away from the vault's folder.
  EXPECT_TRUE(std::filesystem::exists(root / "config" / "sorvane-credentials" / kService / kVaultKeyAccount));
  EXPECT_FALSE(std::filesystem::exists(root / "roaming"));
}

}  // namespace
}  // namespace sorvane::vault
