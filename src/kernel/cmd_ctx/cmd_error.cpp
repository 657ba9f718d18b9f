#include "kernel/cmd_ctx/cmd_error.hpp"

#include <string>
#include <utility>
#include <vector>

namespace sorvane::cmd_ctx {

namespace {

CmdError plain(std::string_view code, std::string_view message) {
  return CmdError{std::string(code), std::string(message), std::nullopt};
}

}  // namespace

json::Value to_value(const CmdError& e) {
  std::vector<json::Member> members;
  members.reserve(3);
  members.emplace_back("code", json::Value(e.code));
  members.emplace_back("message", json::Value(e.message));
  members.emplace_back("reason", e.reason ? json::Value(*e.reason) : json::Value());
  return json::Value(json::Object::from_members(std::move(members)));
}

json::Value to_value(const CodeMessageError& e) {
  std::vector<json::Member> members;
  members.reserve(2);
  members.emplace_back("code", json::Value(e.code));
  members.emplace_back("message", json::Value(e.message));
  return json::Value(json::Object::from_members(std::move(members)));
}

CmdError cmd_error_internal(std::string_view message) { return plain("internal", message); }

CmdError cmd_error_invalid_argument(std::string_view message) { return plain("invalid_argument", message); }

CmdError cmd_error_not_found(std::string_view message) { return plain("not_found", message); }

CmdError cmd_error_with_reason(std::string_view code, std::string_view reason, std::string_view message) {
  return CmdError{std::string(code), std::string(message), std::string(reason)};
}

CmdError cmd_error_not_ready(std::string_view feature) {
  std::string message(feature);
  message += " feature 未就绪（未登录或 Context 未注入）";
  return CmdError{"not_ready", std::move(message), std::nullopt};
}

CmdError transport_error_into_cmd_error(transport::TransportError error) {
  if (auto* rpc = std::get_if<transport::TransportError::Rpc>(&error.value)) {
    return CmdError{std::string(transport::wire_text(rpc->code)), std::move(rpc->message), std::move(rpc->reason)};
  }
  std::string message = error.text();
  if (error.network()) return CmdError{"unavailable", std::move(message), "network"};
  return CmdError{"internal", std::move(message), "codec"};
}

}  // namespace sorvane::cmd_ctx
