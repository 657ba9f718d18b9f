#include "kernel/stronghold_store/vault_record.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "kernel/json/codec.hpp"
#include "kernel/json/errors.hpp"
#include "kernel/json/text.hpp"
#include "kernel/ids/uuid_json.hpp"

namespace sorvane::vault {
namespace {

// The record as the codec reads it; ids and versions are checked after.
struct TokenPairForm {
  std::string access;
  std::string refresh;
};

constexpr auto json_form(json::Tag<TokenPairForm>) {
  return json::record<TokenPairForm>("TokenPair", json::field<&TokenPairForm::access>("access"),
                                     json::field<&TokenPairForm::refresh>("refresh"));
}

struct VaultForm {
  std::optional<ids::Uuid> device_id;
  std::optional<TokenPairForm> tokens;
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> deks_by_user;

  ~VaultForm() {
    if (tokens) {
      secure_wipe(tokens->access);
      secure_wipe(tokens->refresh);
    }
    for (auto& [user, versions] : deks_by_user) {
      for (auto& [version, bytes] : versions) secure_wipe(bytes.data(), bytes.size());
    }
  }
};

constexpr auto json_form(json::Tag<VaultForm>) {
  return json::record<VaultForm>("Vault", json::field<&VaultForm::device_id>("device_id"),
                                 json::field<&VaultForm::tokens>("tokens"),
                                 json::field<&VaultForm::deks_by_user>("deks_by_user", json::defaulted));
}

// Decimal digits with an optional leading minus sign, within 32 bits.
std::optional<std::int32_t> parse_version(std::string_view text) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t estimated_size(const Vault& vault) {
  std::size_t n = 128;
  if (vault.tokens) n += 2 * (vault.tokens->access.size() + vault.tokens->refresh.size()) + 32;
  for (const auto& [user, versions] : vault.deks_by_user) {
    n += 48;
    for (const auto& [version, bytes] : versions) n += 16 + 4 * bytes.size();
  }
  return n;
}

}  // namespace

void Vault::wipe() noexcept {
  if (tokens) {
    secure_wipe(tokens->access);
    secure_wipe(tokens->refresh);
    tokens.reset();
  }
  // The allocator zeroes the key bytes as the maps let go of them.
  deks_by_user.clear();
  device_id.reset();
}

std::string write_vault_record(const Vault& vault) {
  std::string out;
  // Sized up front: a reallocation would leave a copy of the secrets behind.
  out.reserve(estimated_size(vault));
  json::Writer w(out);
  w.begin_object();
  w.key("device_id");
  if (vault.device_id) {
    w.string(vault.device_id->to_string());
  } else {
    w.null();
  }
  w.key("tokens");
  if (vault.tokens) {
    w.begin_object();
    w.key("access");
    w.string(vault.tokens->access);
    w.key("refresh");
    w.string(vault.tokens->refresh);
    w.end_object();
  } else {
    w.null();
  }
  w.key("deks_by_user");
  w.begin_object();
  for (const auto& [user, versions] : vault.deks_by_user) {
    w.key(user.to_string());
    w.begin_object();
    for (const auto& [version, bytes] : versions) {
      w.key(std::to_string(version));
      w.begin_array();
      for (std::uint8_t b : bytes) w.number(b);
      w.end_array();
    }
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

std::expected<Vault, std::string> read_vault_record(std::string_view text) {
  auto form = json::decode<VaultForm>(text);
  if (!form) return std::unexpected(form.error().text());

  Vault vault;
  if (form->device_id) vault.device_id = *form->device_id;
  if (form->tokens) vault.tokens = TokenPair{form->tokens->access, form->tokens->refresh};
  for (const auto& [user_text, versions] : form->deks_by_user) {
    auto user = ids::Uuid::parse(user_text);
    if (!user) {
      vault.wipe();
      return std::unexpected("invalid user id in deks_by_user: " + user.error());
    }
    auto& slot = vault.deks_by_user[*user];
    for (const auto& [version_text, bytes] : versions) {
      auto version = parse_version(version_text);
      if (!version) {
        vault.wipe();
        return std::unexpected("invalid key version in deks_by_user: " + json::debug_quote(version_text));
      }
      slot[*version] = SecretBytes(bytes.begin(), bytes.end());
    }
  }
  return vault;
}

}  // namespace sorvane::vault
