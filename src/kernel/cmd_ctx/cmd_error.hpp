#pragma once
// Builders of the error a command answers with, and the conversion of a
// failed service call into it.

#include <string_view>

#include "kernel/json/cmd_error.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::cmd_ctx {

using json::CmdError;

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
