#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::vault {
namespace {

std::expected<KeyBytes, VaultStoreError> decode_key(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected(VaultStoreError::io(std::string(kKeyDamagedText)));
  SecretBytes bytes(hex.size() / 2);
  if (!text::decode_hex(hex, bytes)) return std::unexpected(VaultStoreError::io(std::string(kKeyDamagedText)));
  auto key = KeyBytes::from(bytes);
  if (!key) return std::unexpected(VaultStoreError::io(std::string(kKeyLengthText)));
  return *key;
}

}  // namespace

CredentialKeyStore::CredentialKeyStore(std::shared_ptr<platform::CredentialStore> store, std::string service,
                                       RandomSource random)
    : store_(std::move(store)), service_(std::move(service)), random_(std::move(random)) {}

std::expected<KeyBytes, VaultStoreError> CredentialKeyStore::load_vault_key() {
  auto secret = store_->read_secret(service_, kVaultKeyAccount);
  if (!secret) return std::unexpected(VaultStoreError::io(std::move(secret.error().text)));
  if (*secret) {
    auto key = decode_key(**secret);
    secure_wipe(**secret);
    return key;
  }

  KeyBytes key;
  if (auto drawn = random_(std::span<std::uint8_t>(key.data(), KeyBytes::kSize)); !drawn) {
    return std::unexpected(VaultStoreError::io(std::move(drawn.error())));
  }
  std::string hex = text::lower_hex(std::span<const std::uint8_t>(key.data(), KeyBytes::kSize));
  auto written = store_->write_secret(service_, kVaultKeyAccount, hex);
  secure_wipe(hex);
  if (!written) return std::unexpected(VaultStoreError::io(std::move(written.error().text)));
  return key;
}

}  // namespace sorvane::vault
