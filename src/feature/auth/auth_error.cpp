#include "feature/auth/auth_error.hpp"

#include <utility>
#include <vector>

#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/rpc_error_code.hpp"

namespace sorvane::auth {

json::Value to_value(const AuthCmdError& e) {
  std::vector<json::Member> members;
  members.reserve(4);
  members.emplace_back("code", json::Value(e.code));
  members.emplace_back("message", json::Value(e.message));
  members.emplace_back("reason", e.reason ? json::Value(*e.reason) : json::Value());
  json::Value suspension;
  if (e.suspension) {
    std::vector<json::Member> fields;
    fields.emplace_back("ends_at_ms", e.suspension->ends_at_ms ? json::Value(*e.suspension->ends_at_ms) : json::Value());
    fields.emplace_back("user_message",
                        e.suspension->user_message ? json::Value(*e.suspension->user_message) : json::Value());
    suspension = json::Value(json::Object::from_members(std::move(fields)));
  }
  members.emplace_back("suspension", std::move(suspension));
  return json::Value(json::Object::from_members(std::move(members)));
}

AuthCmdError auth_error(std::string_view code, std::string_view message) {
  return AuthCmdError{std::string(code), std::string(message), std::nullopt, std::nullopt};
}

AuthCmdError auth_error_with_reason(std::string_view code, std::string_view reason, std::string_view message) {
  return AuthCmdError{std::string(code), std::string(message), std::string(reason), std::nullopt};
}

AuthCmdError invalid_response_error(std::string_view message) { return auth_error(kInvalidResponseCode, message); }

AuthCmdError token_error_into_auth_error(const token::TokenError& error) {
  using Kind = token::TokenError::Kind;
  switch (error.kind) {
    case Kind::NoSession:
      return auth_error("unauthenticated", error.display());
    case Kind::LoggedOut:
      return auth_error_with_reason("unauthenticated", "token_replay", error.display());
    case Kind::Transport:
    case Kind::Lifecycle:
    case Kind::SessionChanged:
      break;
  }
  return auth_error("unknown", error.display());
}

AuthCmdError transport_error_into_auth_error(const transport::TransportError& error) {
  const transport::TransportError::Rpc* rpc = error.rpc();
  if (rpc == nullptr) return auth_error("unknown", error.text());
  AuthCmdError out{std::string(transport::wire_text(rpc->code)), rpc->message, rpc->reason, std::nullopt};
  if (rpc->reason == transport::kAccountSuspendedReason) {
    // The transport carried the suspension as JSON text in the message.
    out.suspension = transport::read_account_suspension(rpc->reason, rpc->message);
    out.message = std::string(kSuspendedText);
  }
  return out;
}

AuthCmdError vault_error_into_auth_error(const vault::VaultStoreError& error) {
  return auth_error("internal", error.display());
}

}  // namespace sorvane::auth
