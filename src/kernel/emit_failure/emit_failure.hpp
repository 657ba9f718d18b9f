#pragma once
// The warning for an event that could not be emitted to the pages, at most
// once per event name every ten minutes, each time with the number of
// failures swallowed since the last one. An emitter never fails its own work
// for such a failure: it logs it here and drops the error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sorvane::emit_failure {

inline constexpr std::string_view kTarget = "sorvane_client_lib::kernel::emit_failure";
inline constexpr std::uint64_t kWindowMs = 600'000;
// Names tracked one by one; later names share one entry.
inline constexpr std::size_t kTrackedNames = 64;
inline constexpr std::string_view kOtherKey = "other";

// Logs the failed emit of `event_name`; `error_debug` is the shell error's
// diagnostic text. Throttled by the process-wide table.
void log_emit_failure(std::string_view event_name, std::string_view error_debug);

// Milliseconds of the monotonic clock since the process start instant (fixed
// by the first reading).
std::uint64_t process_uptime_ms();

class EmitFailureThrottle {
 public:
  using Clock = std::function<std::uint64_t()>;

  explicit EmitFailureThrottle(Clock clock = &process_uptime_ms) : clock_(std::move(clock)) {}

  void log(std::string_view event_name, std::string_view error_debug);

 private:
  struct Entry {
    bool logged = false;
    std::uint64_t last_logged_ms = 0;
    std::uint64_t suppressed = 0;
  };

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
};

}  // namespace sorvane::emit_failure
