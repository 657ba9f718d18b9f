#pragma once
// The service's error codes that the client tells apart.

#include <cstdint>
#include <string_view>

namespace sorvane::transport {

enum class RpcErrorCode : std::uint8_t {
  AlreadyExists,
  Unauthenticated,
  InvalidArgument,
  FailedPrecondition,
  PermissionDenied,
  Unavailable,
  Internal,
  DeadlineExceeded,
  ResourceExhausted,
  Aborted,
  Canceled,
  OutOfRange,
  Unknown,
};

// Exact, case-sensitive; every other text (the empty one, "not_found",
// "unimplemented", "data_loss" ...) is Unknown.
RpcErrorCode parse_rpc_error_code(std::string_view text) noexcept;

// "already_exists" ... "unknown".
std::string_view wire_text(RpcErrorCode code) noexcept;

// "AlreadyExists" ... "Unknown".
std::string_view variant_name(RpcErrorCode code) noexcept;

}  // namespace sorvane::transport
