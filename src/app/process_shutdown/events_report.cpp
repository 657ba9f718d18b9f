#include "app/process_shutdown/events_report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace sorvane::process_shutdown {

std::string rfc3339_seconds(std::int64_t unix_ms) {
  using namespace std::chrono;
  // Whole seconds, rounded down, also before 1970.
  std::int64_t secs = unix_ms / 1000 - ((unix_ms % 1000) < 0 ? 1 : 0);
  const std::int64_t days = secs / 86400 - ((secs % 86400) < 0 ? 1 : 0);
  const std::int64_t in_day = secs - days * 86400;
  // Far outside any calendar year the day count itself would not fit.
  if (days < -1'000'000 || days > 3'000'000) return {};
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", year, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long long>(in_day / 3600),
                static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  return text;
}

std::optional<EventsReport> take_events_report(ClientErrorAggregator& aggregator, std::int64_t now_ms, bool force) {
  std::lock_guard lock(aggregator.mutex);
  auto& entries = aggregator.entries;
  // 1. A fully reported entry quiet for a day goes.
  std::erase_if(entries, [&](const auto& item) {
    const ErrorEntry& e = item.second;
    return e.reported >= e.total && now_ms - e.last_seen_ms >= kEvictAfterMs;
  });
  // 2. What is due.
  std::vector<std::pair<const std::string*, ErrorEntry*>> due;
  for (auto& [fingerprint, e] : entries) {
    if (e.reported >= e.total) continue;
    if (force || !e.last_reported_at || now_ms - *e.last_reported_at > kReportIntervalMs - 1) {
      due.emplace_back(&fingerprint, &e);
    }
  }
  // 3. Errors first, then by what is new, ties as found.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    const bool ea = a.second->level == "error";
    const bool eb = b.second->level == "error";
    if (ea != eb) return ea;
    return a.second->total - a.second->reported > b.second->total - b.second->reported;
  });
  // 4, 5.
  if (due.size() > kMaxReportedEvents) due.resize(kMaxReportedEvents);
  EventsReport report;
  for (auto& [fingerprint, e] : due) {
    report.events.push_back(ClientErrorEvent{*fingerprint, e->total - e->reported, rfc3339_seconds(e->first_seen_ms),
                                             rfc3339_seconds(e->last_seen_ms), e->event_name, e->level, e->component,
                                             e->target, e->callsite, e->operation, e->outcome, e->error_code,
                                             e->network_class, e->http_status, e->reason});
    e->reported = e->total;
    e->last_reported_at = now_ms;
  }
  // 6. Both overflow counts, saturating.
  const std::uint64_t outside = aggregator.overflow_outside.exchange(0);
  report.overflow = aggregator.overflow > std::numeric_limits<std::uint64_t>::max() - outside
                        ? std::numeric_limits<std::uint64_t>::max()
                        : aggregator.overflow + outside;
  aggregator.overflow = 0;
  if (report.events.empty() && report.overflow == 0) return std::nullopt;
  return report;
}

bool MemoryOutbox::has_pending_events_report() {
  std::lock_guard lock(mutex_);
  return !items_.empty();
}

void MemoryOutbox::enqueue_events_report(EventsReport report, std::optional<std::string> captured_subject) {
  std::lock_guard lock(mutex_);
  items_.emplace_back(std::move(report), std::move(captured_subject));
}

std::vector<std::pair<EventsReport, std::optional<std::string>>> MemoryOutbox::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

TelemetryState new_stand_in_telemetry() {
  return TelemetryState{std::make_shared<MemoryOutbox>(), std::make_shared<ClientErrorAggregator>(), [] {
                          using namespace std::chrono;
                          return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
                        }};
}

bool enqueue_telemetry_event(const TelemetryState& state, std::optional<std::string> user_id, bool force) {
  // The outbox's lock is let go before the aggregator's is taken.
  if (state.outbox->has_pending_events_report()) return false;
  auto report = take_events_report(*state.aggregator, state.now_ms(), force);
  if (!report) return false;
  state.outbox->enqueue_events_report(std::move(*report), std::move(user_id));
  return true;
}

}  // namespace sorvane::process_shutdown
