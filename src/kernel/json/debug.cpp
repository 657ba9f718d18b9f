#include "kernel/json/debug.hpp"

namespace sorvane::json {

std::string debug_tuple(std::string_view name, std::string_view payload_debug) {
  std::string out(name);
  out += '(';
  out += payload_debug;
  out += ')';
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view value_debug) {
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_ += name;
  out_ += ": ";
  out_ += value_debug;
  return *this;
}

DebugStruct& DebugStruct::text(std::string_view name, std::string_view text) {
  return field(name, debug_quote(text));
}

std::string DebugStruct::finish() const { return any_ ? out_ + " }" : out_; }

}  // namespace sorvane::json
