#include "feature/records/projection/projection.hpp"

#include <gtest/gtest.h>

namespace sorvane::records {
namespace {

using focus::AttributionShare;
using focus::AttributionSlice;
using Slices = std::vector<AttributionSlice>;

ProjectionSpan span(std::string id, std::string device, std::int64_t record_start, std::int64_t s, std::int64_t e,
                    bool rejected = false) {
  return {id, "c-" + id, device, record_start, e, s, e, rejected};
}

TEST(Projection, SlicesShareEveryMillisecondOnce) {
  struct Case {
    std::string_view name;
    std::vector<ProjectionSpan> spans;
    std::int64_t from, to;
    std::optional<std::set<std::string>> devices;
    std::vector<std::int64_t> cuts;
    Slices want;
  };
  const Case cases[] = {
      {"one_device", {span("a", "d1", 0, 0, 10)}, 0, 100, {}, {}, {{0, 10, 0, {{"a", "d1", 10}}}}},
      {"clipped_to_range", {span("a", "d1", 0, 0, 10)}, 5, 8, {}, {}, {{5, 8, 0, {{"a", "d1", 3}}}}},
      {"two_devices_split_odd_length",
       {span("a", "d2", 0, 0, 5), span("b", "d1", 0, 0, 5)},
       0,
       5,
       {},
       {},
       {{0, 5, 0, {{"b", "d1", 3}, {"a", "d2", 2}}}}},
      {"run_carries_remainder_across_a_cut",
       {span("a", "d1", 0, 0, 6), span("b", "d2", 0, 0, 6)},
       0,
       6,
       {},
       {3},
       {{0, 3, 0, {{"a", "d1", 2}, {"b", "d2", 1}}}, {3, 6, 3, {{"a", "d1", 1}, {"b", "d2", 2}}}}},
      {"same_device_overlap_credits_the_earliest_record",
       {span("late", "d1", 5, 5, 20), span("early", "d1", 0, 0, 10)},
       0,
       20,
       {},
       {},
       {{0, 5, 0, {{"early", "d1", 5}}}, {5, 10, 5, {{"early", "d1", 5}}}, {10, 20, 0, {{"late", "d1", 10}}}}},
      {"gap_ends_the_run",
       {span("a", "d1", 0, 0, 2), span("b", "d1", 4, 4, 6)},
       0,
       10,
       {},
       {},
       {{0, 2, 0, {{"a", "d1", 2}}}, {4, 6, 0, {{"b", "d1", 2}}}}},
      {"rejected_and_filtered_left_out",
       {span("a", "d1", 0, 0, 4, true), span("b", "d2", 0, 0, 4), span("c", "d3", 0, 0, 4)},
       0,
       4,
       std::set<std::string>{"d2"},
       {},
       {{0, 4, 0, {{"b", "d2", 4}}}}},
      {"empty_filter", {span("a", "d1", 0, 0, 4)}, 0, 4, std::set<std::string>{}, {}, {}},
      {"empty_range", {span("a", "d1", 0, 0, 4)}, 4, 4, {}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_multidevice_spans(c.spans, c.from, c.to, c.devices, c.cuts), c.want) << c.name;
  }
}

}  // namespace
}  // namespace sorvane::records
