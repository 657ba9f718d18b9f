#pragma once
// The display side of the tracker as the session's pipeline hears it: the
// display state itself, plus the tick summary for the focus tick channel and
// the opening notices that ask for a screenshot of a newly opened segment.
// Runs on the tracker thread; every send is a try-send, so a slow consumer
// never holds the tracker up.

#include <optional>
#include <string>

#include "app/assembly/pieces.hpp"
#include "app/focus_pipeline/screenshots.hpp"
#include "feature/focus/engine/display.hpp"

namespace sorvane::focus_assembly {

class TickingDisplayFeed final : public focus::DisplayFeed {
 public:
  TickingDisplayFeed(std::shared_ptr<focus::FocusDisplay> display, ids::Uuid user, std::optional<focus::NameClient> names,
                     async::Clock& clock, async::Sender<assembly::FocusTick> ticks,
                     async::Sender<focus_pipeline::ScreenshotRequest> notices);

  void adopt_day(const focus::DaySeedValue& seed) override { inner_.adopt_day(seed); }
  void opened(const focus::OpenedSegment& opened) override;
  void commit_day_tally(focus::FileTime at) override { inner_.commit_day_tally(at); }
  void update(const focus::TimeAccountant& accountant, focus::FileTime wall_time) override;
  void unverified(std::string_view kind) override;

 private:
  enum class Status : std::uint8_t { focusing, idle, afk, unknown };
  void push(Status status, assembly::FocusTick tick, focus::FileTime at);
  void notice(const focus::FocusSegment& open, const std::string& bundle_id, focus::FileTime at);

  std::shared_ptr<focus::FocusDisplay> display_;
  ids::Uuid user_;
  std::optional<focus::NameClient> names_;
  async::Clock& clock_;
  focus::FocusDisplayFeed inner_;
  async::Sender<assembly::FocusTick> ticks_;
  async::Sender<focus_pipeline::ScreenshotRequest> notices_;
  // The last summary pushed: its status, label and sample time.
  std::optional<std::pair<Status, std::string>> last_tick_;
  focus::FileTime last_tick_at_ = 0;
  // The opening of a segment not yet announced, and when the next repeated
  // notice is due.
  std::optional<focus::OpenedSegment> pending_;
  std::optional<focus::FileTime> repeat_at_;
};

}  // namespace sorvane::focus_assembly
