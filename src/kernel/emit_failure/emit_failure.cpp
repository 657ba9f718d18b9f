#include "kernel/emit_failure/emit_failure.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "kernel/logging/log.hpp"

namespace sorvane::emit_failure {

namespace {

// The desktop shell's short name, as the warning spells it.
constexpr std::string_view kMessage = "Shell emit failed";
constexpr std::string_view kEventName = "shell.emit_failed";

}  // namespace

std::uint64_t process_uptime_ms() {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void EmitFailureThrottle::log(std::string_view event_name, std::string_view error_debug) {
  const std::uint64_t now = clock_();
  std::optional<std::uint64_t> report;
  {
    std::lock_guard lock(mutex_);
    std::string key(event_name);
    if (!table_.contains(key) && table_.size() >= kTrackedNames) key = kOtherKey;
    Entry& e = table_[key];
    const std::uint64_t since = now >= e.last_logged_ms ? now - e.last_logged_ms : 0;
    if (e.logged && since < kWindowMs) {
      if (e.suppressed != std::numeric_limits<std::uint64_t>::max()) ++e.suppressed;
    } else {
      e.logged = true;
      e.last_logged_ms = now;
      report = std::exchange(e.suppressed, 0);
    }
  }
  if (!report) return;
  SLOG(logging::Level::warn, kTarget, kMessage, {"event_name", kEventName}, {"operation", event_name},
       {"outcome", "failure"}, {"suppressed", *report}, {"error", logging::Debug{error_debug}});
}

void log_emit_failure(std::string_view event_name, std::string_view error_debug) {
  static EmitFailureThrottle throttle;
  throttle.log(event_name, error_debug);
}

}  // namespace sorvane::emit_failure
