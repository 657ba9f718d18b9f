#include "app/process_shutdown/events_report.hpp"

#include <gtest/gtest.h>

namespace sorvane::process_shutdown {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

ErrorEntry entry(std::uint64_t total, std::uint64_t reported, std::string level = "warn") {
  ErrorEntry e;
  e.total = total;
  e.reported = reported;
  e.level = std::move(level);
  e.first_seen_ms = kNow - 10 * kMinute;
  e.last_seen_ms = kNow - kMinute;
  return e;
}

TEST(EventsReport, CountsWhatIsNewAndMarksItReported) {
  ClientErrorAggregator agg;
  ErrorEntry e = entry(7, 3);
  e.last_reported_at = kNow - 2 * kReportIntervalMs;
  e.event_name = "rpc.completed";
  e.http_status = 503;
  agg.entries["fp"] = e;
  auto report = take_events_report(agg, kNow, false);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->events.size(), 1u);
  const ClientErrorEvent& ev = report->events[0];
  EXPECT_EQ(ev.fingerprint, "fp");
  EXPECT_EQ(ev.count, 4u);
  EXPECT_EQ(ev.first_seen, "2023-11-14T22:03:20Z");
  EXPECT_EQ(ev.last_seen, "2023-11-14T22:12:20Z");
  EXPECT_EQ(ev.event_name, "rpc.completed");
  EXPECT_EQ(ev.http_status, 503);
  EXPECT_EQ(agg.entries["fp"].reported, 7u);
  EXPECT_EQ(agg.entries["fp"].last_reported_at, kNow);
}

TEST(EventsReport, UnforcedReportsWaitAnHour) {
  for (auto [ago, due] : {std::pair{59 * kMinute, false}, std::pair{60 * kMinute, true}}) {
    ClientErrorAggregator agg;
    ErrorEntry e = entry(2, 1);
    e.last_reported_at = kNow - ago;
    agg.entries["fp"] = e;
    EXPECT_EQ(take_events_report(agg, kNow, false).has_value(), due) << ago;
    // Forced, it goes out whenever it was last reported.
    EXPECT_EQ(take_events_report(agg, kNow, true).has_value(), !due) << ago;
  }
}

TEST(EventsReport, FiftyAtMostErrorsFirstThenByNewOccurrencesTiesAsFound) {
  ClientErrorAggregator agg;
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    // Every fifth entry is an error; the others have 1 to 3 new occurrences.
    agg.entries[name] = entry(10 + static_cast<std::uint64_t>(i % 3), 9, i % 5 == 0 ? "error" : "warn");
  }
  auto report = take_events_report(agg, kNow, true);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->events.size(), kMaxReportedEvents);
  std::vector<std::string> order;
  for (const auto& ev : report->events) order.push_back(ev.fingerprint);
  // The 12 errors first, by new occurrences (3, 2, 1), ties in key order.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 12),
            (std::vector<std::string>{"f05", "f20", "f35", "f50", "f10", "f25", "f40", "f55", "f00", "f15", "f30",
                                      "f45"}));
  EXPECT_EQ(order[12], "f02");
  EXPECT_EQ(report->events[12].count, 3u);
  // 16 threes, 16 twos, then the first six ones in key order; the rest wait.
  EXPECT_EQ(report->events.back().count, 1u);
  EXPECT_EQ(order.back(), "f21");
  EXPECT_EQ(agg.entries["f24"].reported, 9u);
}

TEST(EventsReport, OverflowAloneMakesAReport) {
  ClientErrorAggregator agg;
  agg.overflow = 1;
  agg.overflow_outside = 2;
  auto report = take_events_report(agg, kNow, false);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->events.empty());
  EXPECT_EQ(report->overflow, 3u);
  EXPECT_EQ(agg.overflow, 0u);
  EXPECT_EQ(agg.overflow_outside.load(), 0u);
  EXPECT_FALSE(take_events_report(agg, kNow, true)) << "nothing left";
  agg.overflow = UINT64_MAX;
  agg.overflow_outside = 5;
  EXPECT_EQ(take_events_report(agg, kNow, true)->overflow, UINT64_MAX);
}

TEST(EventsReport, QuietFullyReportedEntriesGoAfterADay) {
  ClientErrorAggregator agg;
  ErrorEntry young = entry(3, 3);
  young.last_seen_ms = kNow - 23 * 60 * kMinute;
  ErrorEntry old = entry(3, 3);
  old.last_seen_ms = kNow - kEvictAfterMs;
  agg.entries["young"] = young;
  agg.entries["old"] = old;
  EXPECT_FALSE(take_events_report(agg, kNow, true));
  EXPECT_TRUE(agg.entries.contains("young"));
  EXPECT_FALSE(agg.entries.contains("old"));
}

TEST(EventsReport, OneWaitsInTheOutboxAtATime) {
  TelemetryState state = new_stand_in_telemetry();
  state.now_ms = [] { return kNow; };
  state.aggregator->entries["fp"] = entry(2, 0);
  EXPECT_TRUE(enqueue_telemetry_event(state, std::string("user-1"), true));
  state.aggregator->entries["fp"].total = 5;
  EXPECT_FALSE(enqueue_telemetry_event(state, std::nullopt, true));
  // The aggregate keeps what was not reported.
  EXPECT_EQ(state.aggregator->entries["fp"].reported, 2u);
  auto items = std::static_pointer_cast<MemoryOutbox>(state.outbox)->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second, "user-1");
}

TEST(EventsReport, TimesOutsideTheCalendarAreEmpty) {
  EXPECT_EQ(rfc3339_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_seconds(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_seconds(253'402'300'799'999), "9999-12-31T23:59:59Z");
  EXPECT_EQ(rfc3339_seconds(253'402'300'800'000), "");
  EXPECT_EQ(rfc3339_seconds(INT64_MIN), "");
}

}  // namespace
}  // namespace sorvane::process_shutdown
