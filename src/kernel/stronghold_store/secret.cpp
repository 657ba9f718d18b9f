#include "kernel/stronghold_store/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace sorvane::vault {

void secure_wipe(void* p, std::size_t size) noexcept {
  if (p != nullptr && size != 0) OPENSSL_cleanse(p, size);
}

KeyBytes::KeyBytes(std::span<const std::uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

std::optional<KeyBytes> KeyBytes::from(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize) return std::nullopt;
  return KeyBytes(bytes.first<kSize>());
}

bool KeyBytes::operator==(const KeyBytes& other) const noexcept {
  return CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), kSize) == 0;
}

}  // namespace sorvane::vault
