#pragma once
// The signed-in account's sealing context: its KeyManager and its user id.
// Created by post-login assembly right after the KeyManager, shared
// read-only by every feature context that keeps sealed columns and, as its
// title cipher, by the focus spool.
//
//   auto sealed = co_await adapter->encrypt_field(json_text, encryption::kNotePayloadLabel);
//   auto text = co_await adapter->decrypt_field_text(ct, nonce, label, token, dek_version);
//   if (!text) co_return std::unexpected(cmd_error_encryption(text.error()));
//
// Each operation asks the key manager again, so a rotation takes effect at
// the next seal; the key is a copy taken out before any cipher work and
// wiped when the operation ends. Byte arguments are borrowed until the
// returned operation completes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/focus/encryption_adapter/field_cipher.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

struct EncryptionAdapterError {
  struct Codec {
    FieldCodecError error;
    bool operator==(const Codec&) const = default;
  };
  struct KeyManager {
    encryption::KeyManagerError error;
    bool operator==(const KeyManager&) const = default;
  };
  struct Utf8 {
    bool operator==(const Utf8&) const = default;
  };

  // In this order.
  std::variant<Codec, KeyManager, Utf8> value;

  // "focus enc: codec: ", "focus enc: key_manager: " and the inner error's
  // text, or "focus enc: plaintext utf8 解码失败".
  std::string display() const;
  // Codec(DecryptFailed), KeyManager(Revoked), Utf8.
  std::string debug() const;

  bool operator==(const EncryptionAdapterError&) const = default;
};

// Code "encryption_error", the error's text, no reason.
cmd_ctx::CmdError cmd_error_encryption(const EncryptionAdapterError& error);

// What opening a spooled window title gives.
struct TitleOpen {
  enum class Kind : std::uint8_t {
    Title,           // the text
    KeyUnavailable,  // no key of that version on this machine
    Unreadable,      // the key is here, the value does not open to text
  };
  Kind kind = Kind::KeyUnavailable;
  std::string title;
  bool operator==(const TitleOpen&) const = default;
};

// How the focus spool seals and opens the window titles it spools.
class SpoolTitleCipher {
 public:
  virtual ~SpoolTitleCipher() = default;
  // None on any failure: the segment is spooled without a title.
  virtual boost::asio::awaitable<std::optional<EncryptedPayload>> seal_title(std::string title) = 0;
  // Never calls the service and never fails otherwise.
  virtual boost::asio::awaitable<TitleOpen> open_title(EncryptedPayload payload) = 0;
};

class EncryptionAdapter final : public SpoolTitleCipher {
 public:
  template <class T>
  using Result = std::expected<T, EncryptionAdapterError>;

  // `random` draws the nonces; empty takes the operating system's
  // generator.
  EncryptionAdapter(std::shared_ptr<encryption::KeyManager> key_manager, ids::Uuid user_id, NonceSource random = {});

  const ids::Uuid& user_id() const noexcept { return user_id_; }
  const std::shared_ptr<encryption::KeyManager>& key_manager() const noexcept { return key_manager_; }

  // Seals with the active key.
  boost::asio::awaitable<Result<EncryptedPayload>> encrypt_field(std::string_view plaintext, std::string_view label);
  // Opens with the active key when its version matches, else with the key
  // of `dek_version` (memory, vault, then the service with the token).
  boost::asio::awaitable<Result<std::string>> decrypt_field(std::span<const std::uint8_t> ciphertext,
                                                            std::span<const std::uint8_t> nonce, std::string_view label,
                                                            encryption::AccessToken token, std::int32_t dek_version);
  // decrypt_field, then Utf8 unless the plaintext is UTF-8.
  boost::asio::awaitable<Result<std::string>> decrypt_field_text(std::span<const std::uint8_t> ciphertext,
                                                                 std::span<const std::uint8_t> nonce,
                                                                 std::string_view label, encryption::AccessToken token,
                                                                 std::int32_t dek_version);

  boost::asio::awaitable<std::optional<EncryptedPayload>> seal_title(std::string title) override;
  boost::asio::awaitable<TitleOpen> open_title(EncryptedPayload payload) override;

  // The usage attribution's 32-byte file-key secret: HKDF-SHA256 over the
  // key of version 1 (whatever is active, so file key ids survive
  // rotations), salted with the user id.
  boost::asio::awaitable<std::expected<vault::KeyBytes, cmd_ctx::CmdError>> derive_file_key_hmac_key(
      encryption::AccessToken token);

 private:
  std::shared_ptr<encryption::KeyManager> key_manager_;
  ids::Uuid user_id_;
  NonceSource random_;
};

// HKDF-SHA256 (RFC 5869) of a 32-byte key into 32 bytes; none when the
// library refuses.
std::optional<vault::KeyBytes> hkdf_sha256(const vault::KeyBytes& ikm, std::span<const std::uint8_t> salt,
                                           std::string_view info);

}  // namespace sorvane::focus
