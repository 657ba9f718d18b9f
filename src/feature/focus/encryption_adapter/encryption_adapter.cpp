#include "feature/focus/encryption_adapter/encryption_adapter.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "feature/encryption/stored_constants.hpp"
#include "kernel/json/debug.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::focus {
namespace {

using boost::asio::awaitable;
using encryption::KeyManagerError;

EncryptionAdapterError codec(FieldCodecError e) { return {EncryptionAdapterError::Codec{e}}; }
EncryptionAdapterError key_manager_error(KeyManagerError e) {
  return {EncryptionAdapterError::KeyManager{std::move(e)}};
}

}  // namespace

std::string EncryptionAdapterError::display() const {
  if (const auto* c = std::get_if<Codec>(&value)) return "focus enc: codec: " + std::string(focus::display(c->error));
  if (const auto* k = std::get_if<KeyManager>(&value)) return "focus enc: key_manager: " + k->error.display();
  return "focus enc: plaintext utf8 解码失败";
}

std::string EncryptionAdapterError::debug() const {
  if (const auto* c = std::get_if<Codec>(&value)) return json::debug_tuple("Codec", focus::debug(c->error));
  if (const auto* k = std::get_if<KeyManager>(&value)) return json::debug_tuple("KeyManager", k->error.debug());
  return "Utf8";
}

cmd_ctx::CmdError cmd_error_encryption(const EncryptionAdapterError& error) {
  return cmd_ctx::CmdError{"encryption_error", error.display(), std::nullopt};
}

EncryptionAdapter::EncryptionAdapter(std::shared_ptr<encryption::KeyManager> key_manager, ids::Uuid user_id,
                                     NonceSource random)
    : key_manager_(std::move(key_manager)),
      user_id_(user_id),
      random_(random ? std::move(random) : vault::os_random_source()) {}

awaitable<EncryptionAdapter::Result<EncryptedPayload>> EncryptionAdapter::encrypt_field(std::string_view plaintext,
                                                                                        std::string_view label) {
  auto active = co_await key_manager_->active_dek();
  if (!active) co_return std::unexpected(key_manager_error(std::move(active.error())));
  auto blob = seal_field_plaintext(plaintext, active->key, active->version, user_id_, label, random_);
  if (!blob) co_return std::unexpected(codec(blob.error()));
  co_return EncryptedPayload{std::move(blob->ciphertext), std::move(blob->nonce), blob->dek_version};
}

awaitable<EncryptionAdapter::Result<std::string>> EncryptionAdapter::decrypt_field(
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> nonce, std::string_view label,
    encryption::AccessToken token, std::int32_t dek_version) {
  std::optional<vault::KeyBytes> key;
  // Current data opens with the active key, without the version cache.
  if (auto active = co_await key_manager_->active_dek(); active && active->version == dek_version) {
    key = std::move(active->key);
  } else {
    auto fetched = co_await key_manager_->dek_for_version(dek_version, std::move(token));
    if (!fetched) co_return std::unexpected(key_manager_error(std::move(fetched.error())));
    key = std::move(*fetched);
  }
  auto plaintext = open_field_value(ciphertext, nonce, *key, user_id_, label);
  if (!plaintext) co_return std::unexpected(codec(plaintext.error()));
  co_return std::move(*plaintext);
}

awaitable<EncryptionAdapter::Result<std::string>> EncryptionAdapter::decrypt_field_text(
    std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> nonce, std::string_view label,
    encryption::AccessToken token, std::int32_t dek_version) {
  auto plaintext = co_await decrypt_field(ciphertext, nonce, label, std::move(token), dek_version);
  if (plaintext && !text::is_utf8(*plaintext))
    co_return std::unexpected(EncryptionAdapterError{{EncryptionAdapterError::Utf8{}}});
  co_return plaintext;
}

awaitable<std::optional<EncryptedPayload>> EncryptionAdapter::seal_title(std::string title) {
  auto sealed = co_await encrypt_field(title, encryption::kSpoolTitleLabel);
  if (!sealed) co_return std::nullopt;
  co_return std::move(*sealed);
}

awaitable<TitleOpen> EncryptionAdapter::open_title(EncryptedPayload payload) {
  // Replayed at sign-in, possibly offline: memory or the vault only.
  auto key = co_await key_manager_->cached_dek(payload.dek_version);
  if (!key || !*key) co_return TitleOpen{TitleOpen::Kind::KeyUnavailable, {}};
  auto plaintext = open_field_value(payload.ciphertext, payload.nonce, **key, user_id_, encryption::kSpoolTitleLabel);
  if (!plaintext || !text::is_utf8(*plaintext)) co_return TitleOpen{TitleOpen::Kind::Unreadable, {}};
  co_return TitleOpen{TitleOpen::Kind::Title, std::move(*plaintext)};
}

awaitable<std::expected<vault::KeyBytes, cmd_ctx::CmdError>> EncryptionAdapter::derive_file_key_hmac_key(
    encryption::AccessToken token) {
  std::optional<vault::KeyBytes> key;
  if (auto active = co_await key_manager_->active_dek(); active && active->version == 1) {
    key = std::move(active->key);
  } else {
    auto fetched = co_await key_manager_->dek_for_version(1, std::move(token));
    if (!fetched) co_return std::unexpected(cmd_error_encryption(key_manager_error(std::move(fetched.error()))));
    key = std::move(*fetched);
  }
  auto secret = hkdf_sha256(*key, user_id_.bytes(), encryption::kFileKeyInfo);
  if (!secret) co_return std::unexpected(cmd_ctx::cmd_error_internal("HKDF 派生失败"));
  co_return std::move(*secret);
}

std::optional<vault::KeyBytes> hkdf_sha256(const vault::KeyBytes& ikm, std::span<const std::uint8_t> salt,
                                           std::string_view info) {
  using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
  using KdfCtx = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) return std::nullopt;
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!ctx) return std::nullopt;
  char digest[] = "SHA256";
  // The parameters only point at the inputs; the library copies them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        vault::KeyBytes::kSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  vault::KeyBytes out;
  if (EVP_KDF_derive(ctx.get(), out.data(), vault::KeyBytes::kSize, params) != 1) return std::nullopt;
  return out;
}

}  // namespace sorvane::focus
