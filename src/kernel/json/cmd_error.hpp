#pragma once

// The errors a command body answers its page with.

#include <optional>
#include <string>

#include "kernel/json/value.hpp"

namespace sorvane::json {

struct CmdError {
  std::string code;     // e.g. "invalid_argument", "unauthenticated", "not_ready"
  std::string message;  // the text for the user
  std::optional<std::string> reason;  // a snake_case tag refining the code

  bool operator==(const CmdError&) const = default;
};

// The window commands' two-field error.
struct CodeMessageError {
  std::string code;
  std::string message;

  bool operator==(const CodeMessageError&) const = default;
};

// The failure value the page receives: an object, so its keys stand in key
// order: {"code":..,"message":..,"reason":..}, "reason" null when absent.
Value to_value(const CmdError& e);
// {"code":..,"message":..}
Value to_value(const CodeMessageError& e);

}  // namespace sorvane::json
