#pragma once
// The vault's content and its JSON text (the plaintext inside "vault.snap").

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/ids/uuid.hpp"
#include "kernel/stronghold_store/secret.hpp"

namespace sorvane::vault {

using UserId = ids::Uuid;

struct TokenPair {
  std::string access;
  std::string refresh;
  bool operator==(const TokenPair&) const = default;
};

// Key bytes by version. Keys stored by this program are 32 bytes; a file can
// hold other lengths, which the lookups report.
using DeksByVersion = std::map<std::int32_t, SecretBytes>;

struct Vault {
  std::optional<ids::Uuid> device_id;
  std::optional<TokenPair> tokens;
  std::map<UserId, DeksByVersion> deks_by_user;

  // Zeroes the tokens and keys and leaves an empty record.
  void wipe() noexcept;
};

// One compact object: "device_id", "tokens", "deks_by_user", in that order,
// each always present. The text holds secrets: wipe it after use.
std::string write_vault_record(const Vault& vault);

// Reads the text back. Missing keys mean none or empty, unknown keys are
// skipped; a repeated key, a value of the wrong type or anything but white
// space after the object fails with the reader's message.
std::expected<Vault, std::string> read_vault_record(std::string_view text);

}  // namespace sorvane::vault
