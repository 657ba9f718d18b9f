#pragma once

// Time recorded on several devices at once, counted once: a range cut into
// slices at every span boundary, each slice's length split between the
// devices active in it so that the shares add up exactly.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::records {

struct ProjectionSpan {
  std::string record_id;
  std::string client_event_id;
  std::string device_id;
  std::int64_t record_started_ms = 0;
  std::int64_t record_ended_ms = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool rejected = false;
};

std::vector<focus::AttributionSlice> project_multidevice_spans(const std::vector<ProjectionSpan>& spans,
                                                               std::int64_t range_start, std::int64_t range_end,
                                                               const std::optional<std::set<std::string>>& devices,
                                                               const std::vector<std::int64_t>& extra_cuts);

}  // namespace sorvane::records
