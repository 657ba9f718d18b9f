#include "kernel/proto/decode_error.hpp"

namespace sorvane::proto {

std::string MessageDecodeError::to_string() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& frame : stack) {
    out += frame.message;
    out += '.';
    out += frame.field;
    out += ": ";
  }
  out += description;
  return out;
}

}  // namespace sorvane::proto
