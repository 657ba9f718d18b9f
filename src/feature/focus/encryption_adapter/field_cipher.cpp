#include "feature/focus/encryption_adapter/field_cipher.hpp"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>

#include "feature/encryption/stored_constants.hpp"

namespace sorvane::focus {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Fetched once: an implicit fetch on every init costs a provider look-up.
const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return fetched ? fetched : EVP_chacha20_poly1305();
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The associated data goes in piece by piece, in the layout field_aad
// spells out, so sealing builds no buffer for it.
bool feed_aad(EVP_CIPHER_CTX* ctx, const ids::Uuid& user_id, std::string_view label) {
  int len = 0;
  const auto& user = user_id.bytes();
  return label.size() <= INT_MAX &&
         EVP_CipherUpdate(ctx, nullptr, &len, bytes_of(encryption::kSchemeTag),
                          static_cast<int>(encryption::kSchemeTag.size())) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &len, user.data(), static_cast<int>(user.size())) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &len, bytes_of(label), static_cast<int>(label.size())) == 1;
}

}  // namespace

std::string_view display(FieldCodecError e) noexcept {
  switch (e) {
    case FieldCodecError::EncryptFailed:
      return "AEAD 加密失败";
    case FieldCodecError::DecryptFailed:
      return "AEAD 解密失败（auth tag 不匹配 / DEK 不对 / AAD 不符）";
    case FieldCodecError::NonceFailed:
      return "nonce 随机生成失败";
  }
  return {};
}

std::string_view debug(FieldCodecError e) noexcept {
  switch (e) {
    case FieldCodecError::EncryptFailed:
      return "EncryptFailed";
    case FieldCodecError::DecryptFailed:
      return "DecryptFailed";
    case FieldCodecError::NonceFailed:
      return "NonceFailed";
  }
  return {};
}

std::vector<std::uint8_t> field_aad(const ids::Uuid& user_id, std::string_view label) {
  std::vector<std::uint8_t> out;
  out.reserve(encryption::kSchemeTag.size() + user_id.bytes().size() + label.size());
  out.insert(out.end(), encryption::kSchemeTag.begin(), encryption::kSchemeTag.end());
  out.insert(out.end(), user_id.bytes().begin(), user_id.bytes().end());
  out.insert(out.end(), label.begin(), label.end());
  return out;
}

std::expected<v1::EncryptedBlob, FieldCodecError> seal_field_plaintext(std::string_view plaintext,
                                                                       const vault::KeyBytes& key,
                                                                       std::int32_t dek_version,
                                                                       const ids::Uuid& user_id, std::string_view label,
                                                                       const NonceSource& random) {
  std::array<std::uint8_t, kFieldNonceSize> nonce{};
  if (!random || !random(nonce)) return std::unexpected(FieldCodecError::NonceFailed);
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kFieldTagSize) {
    return std::unexpected(FieldCodecError::EncryptFailed);
  }

  v1::EncryptedBlob blob;
  blob.ciphertext.resize(plaintext.size() + kFieldTagSize);
  unsigned char* out = blob.ciphertext.data();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  const bool sealed =
      ctx && EVP_EncryptInit_ex2(ctx.get(), chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
      feed_aad(ctx.get(), user_id, label) &&
      EVP_EncryptUpdate(ctx.get(), out, &len, bytes_of(plaintext), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + len, &fin) == 1 && static_cast<std::size_t>(len + fin) == plaintext.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kFieldTagSize), out + plaintext.size()) ==
          1;
  if (!sealed) return std::unexpected(FieldCodecError::EncryptFailed);
  blob.nonce.assign(nonce.begin(), nonce.end());
  blob.dek_version = dek_version;
  blob.aad_hint.assign(label);
  return blob;
}

std::expected<std::string, FieldCodecError> open_field_value(std::span<const std::uint8_t> ciphertext,
                                                             std::span<const std::uint8_t> nonce,
                                                             const vault::KeyBytes& key, const ids::Uuid& user_id,
                                                             std::string_view label) {
  if (nonce.size() != kFieldNonceSize || ciphertext.size() < kFieldTagSize ||
      ciphertext.size() - kFieldTagSize > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(FieldCodecError::DecryptFailed);
  }
  const std::size_t n = ciphertext.size() - kFieldTagSize;
  // The cipher takes the expected tag through a non-const pointer.
  std::array<unsigned char, kFieldTagSize> tag{};
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(n), ciphertext.end(), tag.begin());

  std::string plaintext(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  const bool opened =
      ctx && EVP_DecryptInit_ex2(ctx.get(), chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
      feed_aad(ctx.get(), user_id, label) &&
      EVP_DecryptUpdate(ctx.get(), out, &len, ciphertext.data(), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kFieldTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1;
  // Bytes that failed their tag are not a plaintext: drop them.
  if (!opened) return std::unexpected(FieldCodecError::DecryptFailed);
  return plaintext;
}

std::expected<std::string, FieldCodecError> open_field_ciphertext(const v1::EncryptedBlob& blob,
                                                                  const vault::KeyBytes& key, const ids::Uuid& user_id,
                                                                  std::string_view label) {
  if (!blob.aad_hint.empty() && blob.aad_hint != label) return std::unexpected(FieldCodecError::DecryptFailed);
  return open_field_value(blob.ciphertext, blob.nonce, key, user_id, label);
}

}  // namespace sorvane::focus
