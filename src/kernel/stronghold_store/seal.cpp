#include "kernel/stronghold_store/seal.hpp"

#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace sorvane::vault {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> seal(const KeyBytes& key, const Nonce& nonce, std::string_view plaintext) {
  if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kTagSize) {
    return std::nullopt;
  }
  auto ctx = new_ctx();
  if (!ctx) return std::nullopt;
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), dst);
  int len = 0;
  int fin = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst + kNonceSize, &len, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + kNonceSize + len, &fin) != 1 ||
      static_cast<std::size_t>(len + fin) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                          dst + kNonceSize + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open(const KeyBytes& key, std::string_view sealed) {
  if (sealed.size() < kNonceSize + kTagSize ||
      sealed.size() - kNonceSize - kTagSize > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  const std::size_t n = sealed.size() - kNonceSize - kTagSize;
  const unsigned char* nonce = bytes_of(sealed);
  const unsigned char* body = nonce + kNonceSize;
  std::string tag(sealed.substr(kNonceSize + n));
  auto ctx = new_ctx();
  if (!ctx) return std::nullopt;
  std::string out(n, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int fin = 0;
  bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, body, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) == 1;
  if (!ok) {
    // What came out before the tag failed is unauthenticated: drop it.
    secure_wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace sorvane::vault
