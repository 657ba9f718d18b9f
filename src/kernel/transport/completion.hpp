#pragma once
// The record of every finished call to the service, kept as the process's
// last completion, handed to the transport's observer and logged once as
// "rpc.completed".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/transport/rpc_error_code.hpp"

namespace sorvane::transport {

class TransportObserver;

enum class RpcOutcome : std::uint8_t { success, rejected, timeout, unavailable, failure };
enum class RequestIdEcho : std::uint8_t { matched, missing, mismatched };

std::string_view outcome_text(RpcOutcome o) noexcept;
std::string_view echo_text(RequestIdEcho e) noexcept;

// How a service error ends by its code: refusals are "rejected", transient
// codes "unavailable", internal and unknown ones "failure".
RpcOutcome outcome_for_code(RpcErrorCode code) noexcept;

// Whether the reply echoed the request id: its first "X-Request-Id" header
// (nullptr when absent) against the id sent. Letter case counts.
RequestIdEcho request_id_echo(const std::string* header, std::string_view sent) noexcept;

// Whether every byte is a tab or printable ASCII.
bool is_visible_ascii(std::string_view text) noexcept;

struct RpcCompletion {
  std::string operation;
  RpcOutcome outcome = RpcOutcome::success;
  std::string error_code;
  std::string reason;
  std::string request_id;
  std::uint16_t http_status = 0;
  std::uint64_t duration_ms = 0;
  RequestIdEcho correlation = RequestIdEcho::missing;
  bool slow = false;
  std::string_view network_class;  // a static class text, or empty

  bool operator==(const RpcCompletion&) const = default;
};

// A success this slow is flagged.
inline constexpr std::uint64_t kSlowCallMs = 2000;

// Keeps a copy as the last completion (unless another thread holds the slot
// right now), calls the observer's on_rpc_completed, then logs the event.
void record_rpc_completion(TransportObserver& observer, RpcCompletion completion);

// A copy of the last completion; none before the first, or while another
// thread holds the slot.
std::optional<RpcCompletion> last_rpc_completion();

}  // namespace sorvane::transport
