#pragma once
// The errors a command body answers its page with, their builders, and the
// conversion of a failed service call into one.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/value.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::cmd_ctx {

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
json::Value to_value(const CmdError& e);
// {"code":..,"message":..}
json::Value to_value(const CodeMessageError& e);

CmdError cmd_error_internal(std::string_view message);
CmdError cmd_error_invalid_argument(std::string_view message);
CmdError cmd_error_not_found(std::string_view message);
// The reason is present, also when empty.
CmdError cmd_error_with_reason(std::string_view code, std::string_view reason, std::string_view message);
// "<feature> feature 未就绪（未登录或 Context 未注入）".
CmdError cmd_error_not_ready(std::string_view feature);

// A service error keeps its code's wire text, its raw auth reason and its
// message; a network failure becomes "unavailable"/"network", a codec
// failure "internal"/"codec", each with the error's display text.
CmdError transport_error_into_cmd_error(transport::TransportError error);

}  // namespace sorvane::cmd_ctx
