#pragma once
// Which of the service's pending diagnostic requests the remote diagnostics
// loop works on next.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/v1/diagnostics_service.pb.hpp"

namespace sorvane::telemetry {

// Attempts per request id (exact bytes), kept in memory while the loop runs.
class DiagnosticRequestAttempts {
 public:
  // A request at this count or above is never attempted again.
  static constexpr std::uint8_t kExhausted = 4;

  // 0 for a request without an entry.
  std::uint8_t count(std::string_view request_id) const;
  // An upload failed and is to be retried later: one more, staying at 255.
  void record_retryable_failure(std::string_view request_id);
  // The request is done with (uploaded, refused, or no bundle could be built).
  void retire(std::string_view request_id);

 private:
  std::map<std::string, std::uint8_t, std::less<>> counts_;
};

// The id of the first request, in the service's order, whose id is a UUID
// text and which is not exhausted; returned as received. None when there is
// nothing to do.
std::optional<std::string> next_pending_diagnostic_request(std::vector<v1::PendingDiagnosticRequest> requests,
                                                           const DiagnosticRequestAttempts& attempts);

}  // namespace sorvane::telemetry
