#include "feature/telemetry/diagnostic_request.hpp"

#include <utility>

#include "kernel/ids/uuid.hpp"

namespace sorvane::telemetry {

std::uint8_t DiagnosticRequestAttempts::count(std::string_view request_id) const {
  auto it = counts_.find(request_id);
  return it == counts_.end() ? 0 : it->second;
}

void DiagnosticRequestAttempts::record_retryable_failure(std::string_view request_id) {
  auto it = counts_.find(request_id);
  if (it == counts_.end()) it = counts_.emplace(std::string(request_id), 0).first;
  // Saturate: wrapping to 0 would make an exhausted request eligible again.
  if (it->second != 255) ++it->second;
}

void DiagnosticRequestAttempts::retire(std::string_view request_id) {
  auto it = counts_.find(request_id);
  if (it == counts_.end()) {
    counts_.emplace(std::string(request_id), kExhausted);
  } else {
    it->second = kExhausted;
  }
}

std::optional<std::string> next_pending_diagnostic_request(std::vector<v1::PendingDiagnosticRequest> requests,
                                                           const DiagnosticRequestAttempts& attempts) {
  for (auto& request : requests) {
    // Hyphenated, 32 digits, braced or "urn:uuid:", digits in either case.
    if (!ids::Uuid::parse(request.request_id)) continue;
    if (attempts.count(request.request_id) >= DiagnosticRequestAttempts::kExhausted) continue;
    return std::move(request.request_id);
  }
  return std::nullopt;
}

}  // namespace sorvane::telemetry
