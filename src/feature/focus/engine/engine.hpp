#pragma once
// The tracker's sampling loop: twice a second a reading of the foreground,
// the media activity of the application in front, a step of the time
// accountant, closed segments handed to the drafts side and the display
// refreshed. It runs on a thread of its own, never touches the database and
// survives a failing step.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "feature/focus/engine/accountant.hpp"
#include "feature/focus/engine/policy.hpp"
#include "feature/focus/platform/media_meter.hpp"
#include "feature/focus/tracker/names.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus {

// One closed segment with the application identity known when it closed.
struct SegmentMessage {
  ClosedSegment segment;
  NameRecordPtr identity;  // none: not resolved yet
};
using SegmentSender = async::Sender<SegmentMessage>;
using SegmentReceiver = async::Receiver<SegmentMessage>;

// Set once by the poll loop; the tracker thread waits on it.
class StopSignal {
 public:
  void stop();
  bool stopped() const;
  // Waits until the machine's steady clock reaches `deadline` or the signal
  // is set; true when it is set.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
};

// The engine's only waits.
class EnginePacer {
 public:
  virtual ~EnginePacer() = default;
  // Until `deadline` or the stop; true when stopped.
  virtual bool wait_until(async::Clock::Instant deadline) = 0;
  // A short pause that a stop does not cut (waiting for room to send).
  virtual void pause(std::chrono::milliseconds d) = 0;
};
// Real time on the machine's clocks.
std::unique_ptr<EnginePacer> system_pacer(std::shared_ptr<const StopSignal> stop);

// Today's business day as the session's assembly knows it: the date, the
// UTC offset, the day-start hour and each application's time so far.
struct DaySeedValue {
  Date date;
  std::int32_t utc_offset_minutes = 0;
  std::uint8_t day_start_hour = 0;
  std::vector<std::pair<std::string, std::uint64_t>> totals_ms;
};
// One writer, many readers. The version rises by 2 with every value; its
// lowest bit is set once the writer is gone.
class DaySeed {
 public:
  void publish(DaySeedValue value);
  void close();
  std::uint64_t version() const { return version_.load(); }
  DaySeedValue read() const;

 private:
  mutable std::shared_mutex mutex_;
  DaySeedValue value_;
  std::atomic<std::uint64_t> version_{0};
};

// What the display side (the visible focus state) hears from the engine.
class DisplayFeed {
 public:
  virtual ~DisplayFeed() = default;
  // A fresh day tally from the seed (its hour already limited to 23).
  virtual void adopt_day(const DaySeedValue&) {}
  virtual void opened(const OpenedSegment& opened) = 0;
  virtual void commit_day_tally(FileTime at) = 0;
  virtual void update(const TimeAccountant& accountant, FileTime wall_time) = 0;
  // After a failed step or at the stop: no opening notice, the display
  // unverified with `kind`, the neutral summary pushed.
  virtual void unverified(std::string_view kind) = 0;
};

// An ERROR at most once a minute, with the count of the ones held back.
struct LimitedReport {
  std::optional<async::Clock::Instant> last;
  std::string_view category;
  std::string_view message;
  std::uint32_t repeats = 0;
  // True when it was logged.
  bool report(async::Clock::Instant now);
};

struct EngineConfig {
  std::chrono::milliseconds sample_interval{500};
  AccountantDurations durations;  // the switch debounce comes from the poll configuration
};

struct StepStats {
  std::uint32_t samples = 0;
  std::uint32_t no_foreground = 0;
  std::uint32_t switches = 0;
  std::uint32_t splits = 0;
  std::uint32_t closed = 0;
  std::chrono::nanoseconds slowest{0};
};

struct EngineParts {
  platform::focus::FocusPlatform* platform = nullptr;
  async::Clock* clock = nullptr;
  InputTimeReader* input = nullptr;                    // none: the desktop's own idle time
  platform::focus::SessionWatchFlags* flags = nullptr;  // none: never away
  std::optional<NameClient> names;
  MediaProbe* media = nullptr;
  std::shared_ptr<TrackingPolicySlot> policy;
  SegmentSender segments;
  DisplayFeed* display = nullptr;  // none: no display
  EnginePacer* pacer = nullptr;
  std::shared_ptr<const StopSignal> stop;
  std::shared_ptr<DaySeed> day_seed;  // none: no seed
};

class TrackerEngine {
 public:
  TrackerEngine(EngineParts parts, EngineConfig config);

  // The thread body: steps until the stop, then the final flush.
  void run();

  // One step with its failure handling and accounting (no pacing), after
  // adopting a new day seed.
  void step_once();
  // The final flush at the stop.
  void final_flush();
  // Sends every closed segment in order; waits in short pauses while the
  // channel is full and gives up 10 s after a stop.
  void hand_off_segments(const SegmentEvents& events);

  const TimeAccountant& accountant() const { return accountant_; }
  const StepStats& stats() const { return stats_; }

 private:
  SegmentEvents step();
  void flush_into_handoff();
  void heartbeat(async::Clock::Instant now);

  EngineParts p_;
  EngineConfig config_;
  TimeAccountant accountant_;
  TrackingPolicyPtr policy_;
  std::optional<FileTime> prev_wall_;
  std::optional<async::Clock::Instant> prev_taken_;
  std::optional<std::pair<platform::focus::Pid, std::string>> last_path_;
  StepStats stats_;
  std::uint64_t seed_version_ = 0;
  async::Clock::Instant heartbeat_start_{};
  LimitedReport step_panic_{{}, "tracker_step_panic",
                            "focus tracker step failed; open segment flushed and accounting restarts at the next sample"};
  LimitedReport display_panic_{{}, "tracker_display_panic", "focus display update failed; recording continues"};
};

}  // namespace sorvane::focus
