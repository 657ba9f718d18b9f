#pragma once
// The failure of every key manager operation.

#include <string>
#include <variant>

#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::encryption {

struct KeyManagerError {
  struct NoActiveDek {
    bool operator==(const NoActiveDek&) const = default;
  };
  struct Rpc {
    transport::TransportError error;
    bool operator==(const Rpc&) const = default;
  };
  struct Vault {
    vault::VaultStoreError error;
    bool operator==(const Vault&) const = default;
  };
  struct Revoked {
    bool operator==(const Revoked&) const = default;
  };
  struct PasswordRejected {
    bool operator==(const PasswordRejected&) const = default;
  };

  // In this order.
  std::variant<NoActiveDek, Rpc, Vault, Revoked, PasswordRejected> value;

  static KeyManagerError no_active_dek() { return {NoActiveDek{}}; }
  static KeyManagerError rpc(transport::TransportError e) { return {Rpc{std::move(e)}}; }
  static KeyManagerError vault(vault::VaultStoreError e) { return {Vault{std::move(e)}}; }
  static KeyManagerError revoked() { return {Revoked{}}; }
  static KeyManagerError password_rejected() { return {PasswordRejected{}}; }

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  // The text the pages and logs show: "RPC 调用失败: " and the transport's
  // text, "vault 操作失败: " and the vault's, or the variant's own text.
  std::string display() const;
  // The variant's name, with its payload's debug form in parentheses:
  // Revoked, Vault(Io("...")), Rpc(Network("...")).
  std::string debug() const;

  bool operator==(const KeyManagerError&) const = default;
};

inline constexpr std::string_view kNoActiveDekText = "无 active DEK；启动序列错误或 vault 空+离线";

}  // namespace sorvane::encryption
