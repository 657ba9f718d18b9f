#include "kernel/transport/completion.hpp"

#include <mutex>

#include "kernel/logging/log.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::transport {

namespace {

struct LastCompletion {
  std::mutex mutex;
  std::optional<RpcCompletion> value;
};

LastCompletion& last_slot() {
  static LastCompletion slot;
  return slot;
}

logging::Level level_of(const RpcCompletion& c) {
  switch (c.outcome) {
    case RpcOutcome::success:
      return (c.slow || c.correlation != RequestIdEcho::matched) ? logging::Level::warn : logging::Level::info;
    case RpcOutcome::rejected:
      return logging::Level::info;
    case RpcOutcome::timeout:
    case RpcOutcome::unavailable:
      return logging::Level::warn;
    case RpcOutcome::failure:
      return logging::Level::error;
  }
  return logging::Level::error;
}

}  // namespace

std::string_view outcome_text(RpcOutcome o) noexcept {
  switch (o) {
    case RpcOutcome::success:
      return "success";
    case RpcOutcome::rejected:
      return "rejected";
    case RpcOutcome::timeout:
      return "timeout";
    case RpcOutcome::unavailable:
      return "unavailable";
    case RpcOutcome::failure:
      return "failure";
  }
  return "failure";
}

std::string_view echo_text(RequestIdEcho e) noexcept {
  switch (e) {
    case RequestIdEcho::matched:
      return "matched";
    case RequestIdEcho::missing:
      return "missing";
    case RequestIdEcho::mismatched:
      return "mismatched";
  }
  return "missing";
}

RpcOutcome outcome_for_code(RpcErrorCode code) noexcept {
  switch (code) {
    case RpcErrorCode::AlreadyExists:
    case RpcErrorCode::Unauthenticated:
    case RpcErrorCode::InvalidArgument:
    case RpcErrorCode::FailedPrecondition:
    case RpcErrorCode::PermissionDenied:
      return RpcOutcome::rejected;
    case RpcErrorCode::Unavailable:
    case RpcErrorCode::DeadlineExceeded:
    case RpcErrorCode::ResourceExhausted:
    case RpcErrorCode::Aborted:
    case RpcErrorCode::Canceled:
    case RpcErrorCode::OutOfRange:
      return RpcOutcome::unavailable;
    case RpcErrorCode::Internal:
    case RpcErrorCode::Unknown:
      return RpcOutcome::failure;
  }
  return RpcOutcome::failure;
}

bool is_visible_ascii(std::string_view text) noexcept {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

RequestIdEcho request_id_echo(const std::string* header, std::string_view sent) noexcept {
  if (!header || !is_visible_ascii(*header)) return RequestIdEcho::missing;
  return *header == sent ? RequestIdEcho::matched : RequestIdEcho::mismatched;
}

void record_rpc_completion(TransportObserver& observer, RpcCompletion completion) {
  {
    LastCompletion& slot = last_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (lock.owns_lock()) slot.value = completion;
  }
  observer.on_rpc_completed(completion);
  const RpcCompletion& c = completion;
  SLOG_SHARED_EVENT(level_of(c), "transport", "RPC 请求完成", "rpc.completed", logging::session_id_field(),
                    {"component", "transport"}, {"transport", "connect"}, {"operation", c.operation},
                    {"outcome", outcome_text(c.outcome)}, {"error_code", c.error_code}, {"reason", c.reason},
                    {"request_id", c.request_id}, {"http_status", c.http_status}, {"duration_ms", c.duration_ms},
                    {"attempt", std::uint64_t{1}}, {"correlation", echo_text(c.correlation)}, {"slow", c.slow},
                    {"network_class", c.network_class});
}

std::optional<RpcCompletion> last_rpc_completion() {
  LastCompletion& slot = last_slot();
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return slot.value;
}

}  // namespace sorvane::transport
