#pragma once
// The vault key in the user's credential store: the entry of the
// application's service and the account "stronghold-key", holding the key as
// 64 lower-case hexadecimal characters; made when it is missing.

#include <memory>
#include <string>
#include <string_view>

#include "kernel/stronghold_store/vault_store.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::vault {

inline constexpr std::string_view kVaultKeyAccount = "stronghold-key";
inline constexpr std::string_view kKeyDamagedText = "vault 密钥损坏";
inline constexpr std::string_view kKeyLengthText = "vault 密钥长度错";

class CredentialKeyStore final : public VaultKeyStore {
 public:
  explicit CredentialKeyStore(std::shared_ptr<platform::CredentialStore> store,
                              std::string service = std::string(platform::kAppIdentifier),
                              RandomSource random = os_random_source());

  // The stored key; a new random key, stored first, when there is no entry.
  // Store failures are Io with the store's text; a secret that is not pairs
  // of hex digits is Io kKeyDamagedText, one of another length Io
  // kKeyLengthText.
  std::expected<KeyBytes, VaultStoreError> load_vault_key() override;

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::string service_;
  RandomSource random_;
};

}  // namespace sorvane::vault
