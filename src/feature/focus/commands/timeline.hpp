#pragma once

// "focus_get_timeline_range": every visible piece of every record in a
// window of at most 48 hours, named as the user sees applications, with the
// projection that counts simultaneous devices once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus::commands {

struct TimelineRangeArgs {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::vector<std::string>> device_ids;
};
constexpr auto json_form(json::Tag<TimelineRangeArgs>) {
  using T = TimelineRangeArgs;
  return json::record<T>("struct TimelineRangeArgs", json::field<&T::start_ms>("start_ms"),
                         json::field<&T::end_ms>("end_ms"), json::field<&T::device_ids>("device_ids"));
}

boost::asio::awaitable<Reply<TimelineRange>> focus_get_timeline_range(std::shared_ptr<FocusContextSource> slot,
                                                                      TimelineRangeArgs args);

}  // namespace sorvane::focus::commands
