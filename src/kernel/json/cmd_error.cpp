#include "kernel/json/cmd_error.hpp"

namespace sorvane::json {

Value to_value(const CmdError& e) {
  std::vector<Member> members;
  members.reserve(3);
  members.emplace_back("code", Value(e.code));
  members.emplace_back("message", Value(e.message));
  members.emplace_back("reason", e.reason ? Value(*e.reason) : Value());
  return Value(Object::from_members(std::move(members)));
}

Value to_value(const CodeMessageError& e) {
  std::vector<Member> members;
  members.reserve(2);
  members.emplace_back("code", Value(e.code));
  members.emplace_back("message", Value(e.message));
  return Value(Object::from_members(std::move(members)));
}

}  // namespace sorvane::json
