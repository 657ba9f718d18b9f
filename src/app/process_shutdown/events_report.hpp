#pragma once
// The telemetry events report: the error events aggregated in memory since
// the last report, turned into one report for the outbox. It goes out when
// the process ends (forced) and from the telemetry side at most hourly.
//
// The aggregator, the outbox and the report's JSON belong to the telemetry
// side; until it is part of the build, TelemetryState here carries an
// aggregator and an outbox interface with an in-memory outbox behind it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::process_shutdown {

inline constexpr std::size_t kMaxReportedEvents = 50;
inline constexpr std::int64_t kEvictAfterMs = 86'400'000;
inline constexpr std::int64_t kReportIntervalMs = 3'600'000;

// One fingerprint's occurrences.
struct ErrorEntry {
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  std::optional<std::int64_t> last_reported_at;
  std::int64_t first_seen_ms = 0;
  std::int64_t last_seen_ms = 0;
  std::string event_name, level, component, target, callsite, operation, outcome, error_code, network_class, reason;
  std::uint16_t http_status = 0;
};

class ClientErrorAggregator {
 public:
  std::mutex mutex;
  std::map<std::string, ErrorEntry> entries;  // by fingerprint
  std::uint64_t overflow = 0;                 // under the mutex
  std::atomic<std::uint64_t> overflow_outside{0};
};

struct ClientErrorEvent {
  std::string fingerprint;
  std::uint64_t count = 0;
  std::string first_seen, last_seen;  // RFC 3339, UTC, whole seconds
  std::string event_name, level, component, target, callsite, operation, outcome, error_code, network_class;
  std::uint16_t http_status = 0;
  std::string reason;
  bool operator==(const ClientErrorEvent&) const = default;
};

struct EventsReport {
  std::vector<ClientErrorEvent> events;
  std::uint64_t overflow = 0;
};

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SSZ"; empty outside years 0 to 9999.
std::string rfc3339_seconds(std::int64_t unix_ms);

// Selects, orders and marks what is due; nothing when there is nothing to
// report. Holds the aggregator's mutex throughout.
std::optional<EventsReport> take_events_report(ClientErrorAggregator& aggregator, std::int64_t now_ms, bool force);

// The telemetry outbox as the report sees it.
class TelemetryOutbox {
 public:
  virtual ~TelemetryOutbox() = default;
  virtual bool has_pending_events_report() = 0;
  virtual void enqueue_events_report(EventsReport report, std::optional<std::string> captured_subject) = 0;
};

// Until the telemetry side's outbox file is in the build: kept in memory.
class MemoryOutbox final : public TelemetryOutbox {
 public:
  bool has_pending_events_report() override;
  void enqueue_events_report(EventsReport report, std::optional<std::string> captured_subject) override;
  std::vector<std::pair<EventsReport, std::optional<std::string>>> items();

 private:
  std::mutex mutex_;
  std::vector<std::pair<EventsReport, std::optional<std::string>>> items_;
};

struct TelemetryState {
  std::shared_ptr<TelemetryOutbox> outbox;
  std::shared_ptr<ClientErrorAggregator> aggregator;
  // Wall-clock Unix milliseconds.
  std::function<std::int64_t()> now_ms;
};

TelemetryState new_stand_in_telemetry();

// At most one events report waits in the outbox; returns whether one was
// queued.
bool enqueue_telemetry_event(const TelemetryState& state, std::optional<std::string> user_id, bool force);

}  // namespace sorvane::process_shutdown
