#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::vault {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<KeyBytes, VaultStoreError> decode_key(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected(VaultStoreError::io(std::string(kKeyDamagedText)));
  SecretBytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]);
    int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(VaultStoreError::io(std::string(kKeyDamagedText)));
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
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
