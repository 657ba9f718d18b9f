#pragma once
// Turns foreground samples into segments of continuous time in one
// application: debounced switches, grace for short absences, cuts at idle,
// sleep and clock changes, splits at title and attribution changes and
// every minute. Pure bookkeeping; every time comes from the samples.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feature/focus/engine/policy.hpp"
#include "feature/focus/platform/foreground.hpp"

namespace sorvane::focus {

struct AccountantDurations {
  std::chrono::milliseconds switch_debounce{250};
  std::chrono::milliseconds leave_grace{1000};
  std::chrono::milliseconds no_window_grace{1000};
  std::chrono::milliseconds gap_limit{5000};
  std::chrono::milliseconds split_interval{60'000};
  std::chrono::milliseconds title_settle{2000};
  std::chrono::milliseconds rollback_limit{300'000};
};

enum class CloseReason : std::uint8_t {
  switched,
  left_foreground,
  no_window,
  idle,
  gap,
  title_settled,
  attribution_changed,
  periodic,
  flushed,
};
enum class OpenKind : std::uint8_t { app_switch, resume, split };
enum class AccountantState : std::uint8_t { waiting_for_clock, active, idle };

struct FocusSegment {
  SegmentAttribution attribution;
  std::string title;
  std::optional<std::string> pending_title;
  FileTime pending_since = 0;
  std::uint64_t sequence = 0;
  platform::focus::WindowId window = 0;
  FileTime started_at = 0;
  platform::focus::Pid process_id = 0;
  platform::focus::Pid window_process_id = 0;
};

struct ClosedSegment {
  SegmentAttribution attribution;
  std::string title;
  std::uint64_t sequence = 0;
  FileTime started_at = 0;
  FileTime ended_at = 0;
  platform::focus::Pid process_id = 0;
  CloseReason reason = CloseReason::flushed;
};
struct OpenedSegment {
  std::uint64_t sequence = 0;
  platform::focus::WindowId window = 0;
  FileTime started_at = 0;
  platform::focus::Pid process_id = 0;
  OpenKind kind = OpenKind::app_switch;
};
using SegmentEvent = std::variant<ClosedSegment, OpenedSegment>;
using SegmentEvents = std::vector<SegmentEvent>;

class TimeAccountant {
 public:
  explicit TimeAccountant(AccountantDurations durations = {}) : d_(durations) {}

  // `other_idle`: the time since media activity last counted, if any.
  SegmentEvents step(const FocusSample& sample, const TrackingPolicy& policy,
                     std::optional<std::chrono::nanoseconds> other_idle);
  void close_open(SegmentEvents& out, FileTime end, CloseReason reason);
  // The engine's flush: closes at the last sample time, or when the
  // application left if that is earlier, and forgets the pending marks.
  void flush(SegmentEvents& out);

  const std::optional<FocusSegment>& open_segment() const { return open_; }
  FileTime last_wall_time() const { return last_wall_; }
  bool has_seen_sample() const { return last_instant_.has_value(); }
  std::optional<FileTime> leaving_since() const { return leaving_since_; }
  bool has_candidate() const { return candidate_.has_value(); }
  AccountantState state() const { return state_; }
  const AccountantDurations& durations() const { return d_; }

 private:
  struct Candidate {
    std::string title;
    platform::focus::WindowId window = 0;
    FileTime first_seen = 0;
    platform::focus::Pid process_id = 0;
    platform::focus::Pid window_process_id = 0;
  };
  void open(SegmentEvents& out, platform::focus::WindowId window, platform::focus::Pid pid,
            platform::focus::Pid window_pid, std::string title, FileTime start, SegmentAttribution attribution,
            OpenKind kind);
  void split(SegmentEvents& out, FileTime t, std::string title, SegmentAttribution attribution, CloseReason reason);
  void idle_close(SegmentEvents& out, FileTime end);

  AccountantDurations d_;
  std::optional<FocusSegment> open_;
  std::optional<Candidate> candidate_;
  FileTime last_wall_ = 0;
  std::optional<async::Clock::Instant> last_instant_;
  std::uint64_t next_sequence_ = 0;
  std::optional<FileTime> last_end_;
  std::optional<FileTime> clock_guard_;
  std::optional<FileTime> leaving_since_;
  std::optional<FileTime> no_window_since_;
  std::optional<FileTime> last_active_;
  OpenKind next_open_kind_ = OpenKind::app_switch;
  AccountantState state_ = AccountantState::waiting_for_clock;
};

}  // namespace sorvane::focus
