#include "feature/focus/engine/accountant.hpp"

#include <algorithm>
#include <limits>

namespace sorvane::focus {

namespace {

constexpr std::uint64_t kTicksPerMs = 10'000;

std::uint64_t ticks(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 100;
}
std::uint64_t ticks(std::chrono::milliseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) * kTicksPerMs;
}
// Whether at least `d` has passed from `since` to `now`; a `now` before
// `since` has not.
bool passed(FileTime now, FileTime since, std::chrono::milliseconds d) { return now >= since && now - since >= ticks(d); }
FileTime earlier(FileTime t, const std::optional<FileTime>& other) { return other ? std::min(t, *other) : t; }

}  // namespace

void TimeAccountant::close_open(SegmentEvents& out, FileTime end, CloseReason reason) {
  if (!open_) return;
  FileTime e = std::max(end, open_->started_at);
  last_end_ = last_end_ ? std::max(*last_end_, e) : e;
  out.push_back(ClosedSegment{std::move(open_->attribution), std::move(open_->title), open_->sequence,
                              open_->started_at, e, open_->process_id, reason});
  open_.reset();
}

void TimeAccountant::open(SegmentEvents& out, platform::focus::WindowId window, platform::focus::Pid pid,
                          platform::focus::Pid window_pid, std::string title, FileTime start,
                          SegmentAttribution attribution, OpenKind kind) {
  if (last_end_) start = std::max(start, *last_end_);
  ++next_sequence_;
  out.push_back(OpenedSegment{next_sequence_, window, start, pid, kind});
  FocusSegment s;
  s.attribution = std::move(attribution);
  s.title = std::move(title);
  s.sequence = next_sequence_;
  s.window = window;
  s.started_at = start;
  s.process_id = pid;
  s.window_process_id = window_pid;
  open_ = std::move(s);
}

void TimeAccountant::split(SegmentEvents& out, FileTime t, std::string title, SegmentAttribution attribution,
                           CloseReason reason) {
  if (!open_) return;
  if (t > open_->started_at) {
    auto window = open_->window;
    auto pid = open_->process_id;
    auto window_pid = open_->window_process_id;
    close_open(out, t, reason);
    open(out, window, pid, window_pid, std::move(title), t, std::move(attribution), OpenKind::split);
  } else {
    open_->title = std::move(title);
    open_->attribution = std::move(attribution);
    open_->pending_title.reset();
  }
}

void TimeAccountant::idle_close(SegmentEvents& out, FileTime end) {
  close_open(out, earlier(end, leaving_since_), CloseReason::idle);
  candidate_.reset();
  leaving_since_.reset();
  no_window_since_.reset();
  next_open_kind_ = OpenKind::resume;
  state_ = AccountantState::idle;
}

void TimeAccountant::flush(SegmentEvents& out) {
  if (!has_seen_sample()) return;
  close_open(out, earlier(last_wall_, leaving_since_), CloseReason::flushed);
  candidate_.reset();
  leaving_since_.reset();
  no_window_since_.reset();
}

SegmentEvents TimeAccountant::step(const FocusSample& sample, const TrackingPolicy& policy,
                                   std::optional<std::chrono::nanoseconds> other_idle) {
  SegmentEvents out;
  const FileTime now = sample.wall_time;

  if (last_instant_) {
    bool back = now < last_wall_ || sample.taken_at < *last_instant_;
    bool wall_gap = now > last_wall_ && now - last_wall_ > ticks(d_.gap_limit);
    bool mono_gap = sample.taken_at > *last_instant_ && sample.taken_at - *last_instant_ > d_.gap_limit;
    if (back || wall_gap || mono_gap) {
      close_open(out, earlier(last_wall_, leaving_since_), CloseReason::gap);
      candidate_.reset();
      leaving_since_.reset();
      no_window_since_.reset();
      if (back) clock_guard_ = last_end_ ? std::max(last_wall_, *last_end_) : last_wall_;
    }
  }
  last_wall_ = now;
  last_instant_ = sample.taken_at;

  if (clock_guard_) {
    if (now < *clock_guard_) {
      if (*clock_guard_ - now <= ticks(d_.rollback_limit)) {
        state_ = AccountantState::waiting_for_clock;
        return out;
      }
      last_end_.reset();
      clock_guard_.reset();
    } else {
      clock_guard_.reset();
    }
  }

  if (sample.away) {
    idle_close(out, earlier(now, last_active_));
    return out;
  }
  if (sample.idle) {
    auto idle = *sample.idle;
    if (other_idle) idle = std::min(idle, *other_idle);
    if (idle >= policy.idle_threshold) {
      std::uint64_t over = ticks(idle - std::chrono::nanoseconds(policy.idle_threshold));
      FileTime end = over <= now ? now - over : now;
      if (last_active_) end = std::max(end, *last_active_);
      idle_close(out, end);
      return out;
    }
  }

  state_ = AccountantState::active;
  last_active_ = now;
  SegmentAttribution attribution = attribute_at(policy, now);

  if (!sample.title) {
    if (!no_window_since_) no_window_since_ = now;
    if (open_ && !leaving_since_) leaving_since_ = no_window_since_;
    if (!passed(now, *no_window_since_, d_.no_window_grace)) {
      if (leaving_since_ && passed(now, *leaving_since_, d_.leave_grace)) {
        close_open(out, *leaving_since_, CloseReason::left_foreground);
        leaving_since_.reset();
      }
    } else {
      close_open(out, earlier(*no_window_since_, leaving_since_), CloseReason::no_window);
      candidate_.reset();
      leaving_since_.reset();
    }
    return out;
  }

  no_window_since_.reset();
  const std::string& title = *sample.title;
  const auto window = sample.window.value_or(0);
  if (open_) {
    if (sample.process_id == open_->process_id) {
      candidate_.reset();
      leaving_since_.reset();
      open_->window = window;
      open_->window_process_id = sample.window_process_id;
      if (!(attribution == open_->attribution))
        split(out, attribution_period_start(policy, now), open_->title, attribution,
              CloseReason::attribution_changed);
      if (open_->pending_title && title == *open_->pending_title) {
        if (title != open_->title && passed(now, open_->pending_since, d_.title_settle)) {
          split(out, open_->pending_since, title, open_->attribution, CloseReason::title_settled);
        } else if (title == open_->title) {
          open_->pending_title.reset();
        }
      } else if (title != open_->title) {
        open_->pending_title = title;
        open_->pending_since = now;
      } else {
        open_->pending_title.reset();
      }
      if (passed(now, open_->started_at, d_.split_interval))
        split(out, now, title, open_->attribution, CloseReason::periodic);
      return out;
    }
    if (!leaving_since_) leaving_since_ = now;
  }

  bool stable = false;
  if (candidate_ && candidate_->process_id == sample.process_id) {
    candidate_->window = window;
    candidate_->window_process_id = sample.window_process_id;
    candidate_->title = title;
    stable = passed(now, candidate_->first_seen, d_.switch_debounce);
  } else {
    candidate_ = Candidate{title, window, now, sample.process_id, sample.window_process_id};
    stable = d_.switch_debounce.count() == 0;
  }
  if (!stable) {
    if (leaving_since_ && passed(now, *leaving_since_, d_.leave_grace)) {
      close_open(out, *leaving_since_, CloseReason::left_foreground);
      leaving_since_.reset();
    }
    return out;
  }
  Candidate c = std::move(*candidate_);
  candidate_.reset();
  close_open(out, c.first_seen, CloseReason::switched);
  leaving_since_.reset();
  open(out, c.window, c.process_id, c.window_process_id, std::move(c.title),
       std::max(c.first_seen, attribution_period_start(policy, now)), std::move(attribution), next_open_kind_);
  next_open_kind_ = OpenKind::app_switch;
  return out;
}

}  // namespace sorvane::focus
