#include "kernel/transport/rpc_error_code.hpp"

#include <array>

namespace sorvane::transport {

namespace {

struct CodeNames {
  std::string_view wire;
  std::string_view variant;
};

constexpr std::array<CodeNames, 13> kNames{{
    {"already_exists", "AlreadyExists"},
    {"unauthenticated", "Unauthenticated"},
    {"invalid_argument", "InvalidArgument"},
    {"failed_precondition", "FailedPrecondition"},
    {"permission_denied", "PermissionDenied"},
    {"unavailable", "Unavailable"},
    {"internal", "Internal"},
    {"deadline_exceeded", "DeadlineExceeded"},
    {"resource_exhausted", "ResourceExhausted"},
    {"aborted", "Aborted"},
    {"canceled", "Canceled"},
    {"out_of_range", "OutOfRange"},
    {"unknown", "Unknown"},
}};

}  // namespace

RpcErrorCode parse_rpc_error_code(std::string_view text) noexcept {
  // The last entry is Unknown itself; "unknown" maps to it like any other
  // unlisted text.
  for (std::size_t i = 0; i + 1 < kNames.size(); ++i) {
    if (kNames[i].wire == text) return static_cast<RpcErrorCode>(i);
  }
  return RpcErrorCode::Unknown;
}

std::string_view wire_text(RpcErrorCode code) noexcept { return kNames[static_cast<std::size_t>(code)].wire; }

std::string_view variant_name(RpcErrorCode code) noexcept { return kNames[static_cast<std::size_t>(code)].variant; }

}  // namespace sorvane::transport
