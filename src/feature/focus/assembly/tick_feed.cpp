#include "feature/focus/assembly/tick_feed.hpp"

#include <chrono>

#include "feature/focus/model/calendar.hpp"

namespace sorvane::focus_assembly {

namespace {

constexpr focus::FileTime kSecond = 10'000'000;
constexpr focus::FileTime kRepeatEvery = 60 * kSecond;

focus::FileTime file_time_now(async::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return focus::file_time_from_instant(
      {secs.count(), static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())});
}

std::chrono::system_clock::time_point system_time_of(focus::FileTime t) {
  const focus::UtcInstant at = focus::instant_from_file_time(t);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(at.seconds) +
                                                                      std::chrono::nanoseconds(at.nanos)));
}

}  // namespace

TickingDisplayFeed::TickingDisplayFeed(std::shared_ptr<focus::FocusDisplay> display, ids::Uuid user,
                                       std::optional<focus::NameClient> names, async::Clock& clock,
                                       async::Sender<assembly::FocusTick> ticks,
                                       async::Sender<focus_pipeline::ScreenshotRequest> notices)
    : display_(display),
      user_(user),
      names_(names),
      clock_(clock),
      inner_(std::move(display), std::move(names), clock),
      ticks_(std::move(ticks)),
      notices_(std::move(notices)) {}

void TickingDisplayFeed::opened(const focus::OpenedSegment& opened) {
  inner_.opened(opened);
  // Splits continue the same application: they are no new opening.
  if (opened.kind != focus::OpenKind::split) pending_ = opened;
}

void TickingDisplayFeed::unverified(std::string_view kind) {
  inner_.unverified(kind);
  pending_.reset();
  push(Status::unknown, {}, file_time_now(clock_));
}

void TickingDisplayFeed::push(Status status, assembly::FocusTick tick, focus::FileTime at) {
  const bool same = last_tick_ && last_tick_->first == status && last_tick_->second == tick.label;
  if (same && at >= last_tick_at_ && at - last_tick_at_ < kSecond) return;
  last_tick_ = std::pair{status, tick.label};
  last_tick_at_ = at;
  tick.flag = status == Status::focusing ? 1 : 0;
  (void)ticks_.try_send(std::move(tick));
}

void TickingDisplayFeed::notice(const focus::FocusSegment& open, const std::string& bundle_id, focus::FileTime at) {
  std::optional<std::uint8_t> kind;
  if (pending_ && pending_->sequence == open.sequence) {
    kind = pending_->kind == focus::OpenKind::resume ? 2 : 0;
    pending_.reset();
  } else if (!repeat_at_) {
    repeat_at_ = at + kRepeatEvery;
    return;
  } else if (at >= *repeat_at_) {
    kind = 1;
  }
  if (!kind) return;
  repeat_at_ = at + kRepeatEvery;
  // A switch waits for the user to settle; a repeat or a resume is taken now.
  (void)notices_.try_send(focus_pipeline::ScreenshotRequest{bundle_id, system_time_of(at), open.window_process_id, *kind != 0});
}

void TickingDisplayFeed::update(const focus::TimeAccountant& accountant, focus::FileTime t) {
  // The display's names are its own client's: the application in front is
  // identified for it, as the engine does for its own.
  if (names_ && accountant.state() == focus::AccountantState::active && accountant.open_segment()) {
    names_->observe(accountant.open_segment()->process_id, false);
  }
  inner_.update(accountant, t);
  switch (accountant.state()) {
    case focus::AccountantState::waiting_for_clock:
      push(Status::unknown, {}, t);
      return;
    case focus::AccountantState::idle:
      repeat_at_.reset();
      push(Status::afk, {}, t);
      return;
    case focus::AccountantState::active:
      break;
  }
  const auto& open = accountant.open_segment();
  if (!open) {
    repeat_at_.reset();
    push(Status::idle, {}, t);
    return;
  }
  focus::NameRecordPtr record = names_ ? names_->display_record(open->process_id) : nullptr;
  if (!record) {
    push(Status::unknown, {}, t);
    return;
  }
  const std::string& bundle = record->names.identity_key;
  if (!record->provisional && !accountant.leaving_since()) notice(*open, bundle, t);
  std::uint64_t elapsed_ms = 0;
  if (auto state = display_->current_state(user_, false); state && state->status == "focusing") {
    elapsed_ms = state->elapsed_ms;
  }
  assembly::FocusTick tick;
  tick.bundle_id = bundle;
  tick.label = record->names.display_name;
  if (!record->provisional && record->path) tick.exe_path = *record->path;
  tick.value = elapsed_ms / 1000;
  push(Status::focusing, std::move(tick), t);
}

}  // namespace sorvane::focus_assembly
