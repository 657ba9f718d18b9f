#pragma once
// The sealed form of "vault.snap": a 12-byte nonce, then the ChaCha20-Poly1305
// ciphertext of the plaintext and its 16-byte tag; no associated data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kernel/stronghold_store/secret.hpp"

namespace sorvane::vault {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
using Nonce = std::array<std::uint8_t, kNonceSize>;

// nonce || ciphertext || tag, or none when the cipher fails.
std::optional<std::string> seal(const KeyBytes& key, const Nonce& nonce, std::string_view plaintext);

// The plaintext, or none when the input is too short or its tag does not
// verify under `key`. The plaintext holds secrets: wipe it after use.
std::optional<std::string> open(const KeyBytes& key, std::string_view sealed);

}  // namespace sorvane::vault
