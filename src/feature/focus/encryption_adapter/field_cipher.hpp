#pragma once
// Sealing and opening one record field: ChaCha20-Poly1305 under a 32-byte
// data key and a fresh 12-byte nonce, the 16-byte tag after the
// ciphertext. The associated data binds the value to the account and to
// its place:
//
//   | 0..9 scheme tag | 10..25 user id | 26.. label |
//
// The label names the table and column (some also the record); the caller
// builds it from what it is about to store or read, never from the value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/ids/uuid.hpp"
#include "kernel/stronghold_store/secret.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "sorvane/v1/common.pb.hpp"

namespace sorvane::focus {

inline constexpr std::size_t kFieldNonceSize = 12;
inline constexpr std::size_t kFieldTagSize = 16;

// Fills a span with random bytes or says why it could not: the nonce
// source. The operating system's generator unless a test injects another.
using NonceSource = vault::RandomSource;

enum class FieldCodecError : std::uint8_t {
  EncryptFailed,
  DecryptFailed,
  NonceFailed,
};

// "AEAD 加密失败", "AEAD 解密失败（auth tag 不匹配 / DEK 不对 / AAD 不符）",
// "nonce 随机生成失败".
std::string_view display(FieldCodecError e) noexcept;
// The variant's name.
std::string_view debug(FieldCodecError e) noexcept;

// A sealed value as a feature stores it in its three columns.
struct EncryptedPayload {
  std::vector<std::uint8_t> ciphertext;  // tag included
  std::vector<std::uint8_t> nonce;
  std::int32_t dek_version = 0;
  bool operator==(const EncryptedPayload&) const = default;
};

std::vector<std::uint8_t> field_aad(const ids::Uuid& user_id, std::string_view label);

// The blob's aad_hint is a copy of the label.
std::expected<v1::EncryptedBlob, FieldCodecError> seal_field_plaintext(std::string_view plaintext,
                                                                       const vault::KeyBytes& key,
                                                                       std::int32_t dek_version,
                                                                       const ids::Uuid& user_id, std::string_view label,
                                                                       const NonceSource& random);

// Opens under the caller's label. A received aad_hint is only compared:
// one that is present and differs fails as DecryptFailed.
std::expected<std::string, FieldCodecError> open_field_ciphertext(const v1::EncryptedBlob& blob,
                                                                  const vault::KeyBytes& key, const ids::Uuid& user_id,
                                                                  std::string_view label);

// The same for stored columns. A nonce of any length but 12, or a
// ciphertext shorter than the tag, fails without running the cipher.
std::expected<std::string, FieldCodecError> open_field_value(std::span<const std::uint8_t> ciphertext,
                                                             std::span<const std::uint8_t> nonce,
                                                             const vault::KeyBytes& key, const ids::Uuid& user_id,
                                                             std::string_view label);

}  // namespace sorvane::focus
