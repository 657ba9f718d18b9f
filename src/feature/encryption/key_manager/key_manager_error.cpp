#include "feature/encryption/key_manager/key_manager_error.hpp"

#include "kernel/json/debug.hpp"

namespace sorvane::encryption {
namespace {

// The transport error as named fields; the kernel only gives it a display
// text.
std::string transport_debug(const transport::TransportError& e) {
  if (const auto* rpc = e.rpc()) {
    json::DebugStruct out("Rpc");
    out.field("code", transport::variant_name(rpc->code));
    out.field("reason", rpc->reason ? json::debug_tuple("Some", json::debug_quote(*rpc->reason)) : "None");
    out.text("message", rpc->message);
    return out.finish();
  }
  if (const auto* net = e.network()) return json::debug_tuple("Network", json::debug_quote(net->text));
  return json::debug_tuple("Codec", json::debug_quote(e.codec()->text));
}

}  // namespace

std::string KeyManagerError::display() const {
  struct Visit {
    std::string operator()(const NoActiveDek&) const { return std::string(kNoActiveDekText); }
    std::string operator()(const Rpc& e) const { return "RPC 调用失败: " + e.error.text(); }
    std::string operator()(const Vault& e) const { return "vault 操作失败: " + e.error.display(); }
    std::string operator()(const Revoked&) const { return "DEK 已被紧急吊销"; }
    std::string operator()(const PasswordRejected&) const { return "密码二次确认失败（RotateMyDek）"; }
  };
  return std::visit(Visit{}, value);
}

std::string KeyManagerError::debug() const {
  struct Visit {
    std::string operator()(const NoActiveDek&) const { return "NoActiveDek"; }
    std::string operator()(const Rpc& e) const { return json::debug_tuple("Rpc", transport_debug(e.error)); }
    std::string operator()(const Vault& e) const { return json::debug_tuple("Vault", e.error.debug()); }
    std::string operator()(const Revoked&) const { return "Revoked"; }
    std::string operator()(const PasswordRejected&) const { return "PasswordRejected"; }
  };
  return std::visit(Visit{}, value);
}

}  // namespace sorvane::encryption
