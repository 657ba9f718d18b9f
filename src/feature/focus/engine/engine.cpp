#include "feature/focus/engine/engine.hpp"

#include <thread>

#include "kernel/logging/log.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::tracker::engine";
constexpr std::chrono::seconds kReportEvery{60};
constexpr std::chrono::seconds kHeartbeatEvery{60};
constexpr std::chrono::seconds kWaitWarnEvery{30};
constexpr std::chrono::seconds kGiveUpAfterStop{10};
constexpr std::chrono::milliseconds kSendPause{20};
constexpr std::chrono::seconds kMediaWindow{20};

class SystemPacer final : public EnginePacer {
 public:
  explicit SystemPacer(std::shared_ptr<const StopSignal> stop) : stop_(std::move(stop)) {}
  bool wait_until(async::Clock::Instant deadline) override { return stop_->wait_until(deadline); }
  void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  std::shared_ptr<const StopSignal> stop_;
};

FileTime file_time_now(async::Clock& clock) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  auto t = std::chrono::duration_cast<Ticks>(clock.wall_now().time_since_epoch()).count();
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) + t);
}

std::uint64_t saturating_ms(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void StopSignal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [&] { return stopped_; });
}

std::unique_ptr<EnginePacer> system_pacer(std::shared_ptr<const StopSignal> stop) {
  return std::make_unique<SystemPacer>(std::move(stop));
}

bool LimitedReport::report(async::Clock::Instant now) {
  if (last && now - *last < kReportEvery) {
    ++repeats;
    return false;
  }
  SLOG_ERROR(kTarget, message, {"category", category}, {"repeats", repeats});
  last = now;
  repeats = 0;
  return true;
}

TrackerEngine::TrackerEngine(EngineParts parts, EngineConfig config)
    : p_(std::move(parts)), config_(config), accountant_(config.durations), policy_(p_.policy->read()) {}

void TrackerEngine::run() {
  accountant_ = TimeAccountant(config_.durations);
  auto deadline = p_.clock->now();
  heartbeat_start_ = deadline;
  stats_ = {};
  if (p_.media) p_.media->reset_media_meter();
  for (;;) {
    if (p_.stop->stopped()) {
      final_flush();
      return;
    }
    step_once();
    deadline += config_.sample_interval;
    auto now = p_.clock->now();
    if (now >= deadline) deadline = now + config_.sample_interval;
    p_.pacer->wait_until(deadline);
  }
}

void DaySeed::publish(DaySeedValue value) {
  std::unique_lock lock(mutex_);
  value_ = std::move(value);
  version_.fetch_add(2);
}

void DaySeed::close() { version_.fetch_or(1); }

DaySeedValue DaySeed::read() const {
  std::shared_lock lock(mutex_);
  return value_;
}

void TrackerEngine::step_once() {
  if (p_.day_seed && p_.display) {
    const std::uint64_t v = p_.day_seed->version();
    if ((v & 1) == 0 && v != seed_version_) {
      DaySeedValue seed = p_.day_seed->read();
      seed.day_start_hour = std::min<std::uint8_t>(seed.day_start_hour, 23);
      p_.display->adopt_day(seed);
      seed_version_ = v & ~std::uint64_t{1};
    }
  }
  const auto started = p_.clock->now();
  SegmentEvents events;
  bool ok = true;
  try {
    events = step();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    step_panic_.report(p_.clock->now());
    try {
      flush_into_handoff();
    } catch (...) {
    }
    accountant_ = TimeAccountant(config_.durations);
    try {
      if (p_.display) {
        p_.display->commit_day_tally(file_time_now(*p_.clock));
        p_.display->unverified("step_failed");
      }
    } catch (...) {
    }
    return;
  }
  FileTime wall = accountant_.last_wall_time();
  for (const auto& e : events) {
    if (const auto* o = std::get_if<OpenedSegment>(&e)) {
      if (p_.display) p_.display->opened(*o);
    } else {
      const auto& c = std::get<ClosedSegment>(e);
      if (p_.display && c.reason != CloseReason::title_settled && c.reason != CloseReason::attribution_changed &&
          c.reason != CloseReason::periodic)
        p_.display->commit_day_tally(c.ended_at);
    }
  }
  try {
    if (p_.display) p_.display->update(accountant_, wall);
  } catch (...) {
    display_panic_.report(p_.clock->now());
  }
  const auto now = p_.clock->now();
  ++stats_.samples;
  stats_.slowest = std::max(stats_.slowest, std::chrono::nanoseconds(now - started));
  for (const auto& e : events) {
    if (std::holds_alternative<ClosedSegment>(e)) {
      ++stats_.closed;
    } else if (std::get<OpenedSegment>(e).kind == OpenKind::split) {
      ++stats_.splits;
    } else {
      ++stats_.switches;
    }
  }
  heartbeat(now);
}

void TrackerEngine::heartbeat(async::Clock::Instant now) {
  if (now - heartbeat_start_ < kHeartbeatEvery) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(stats_.slowest).count();
  SLOG_INFO(kTarget, "focus tracker heartbeat", {"samples", stats_.samples}, {"no_foreground", stats_.no_foreground},
            {"switches", stats_.switches}, {"splits", stats_.splits}, {"closed", stats_.closed},
            {"slowest_step_us", static_cast<std::uint64_t>(us < 0 ? 0 : us)});
  stats_ = {};
  heartbeat_start_ = now;
}

SegmentEvents TrackerEngine::step() {
  p_.policy->refresh(policy_);
  const TrackingPolicy& policy = *policy_;
  FocusSample sample = read_foreground(*p_.platform, *p_.clock, p_.input, p_.flags);
  const bool foreground = sample.title.has_value();
  if (!foreground) ++stats_.no_foreground;
  if (foreground && p_.names) p_.names->observe(sample.process_id, false);

  if (prev_taken_) {
    const auto gap = config_.durations.gap_limit;
    bool mono = sample.taken_at > *prev_taken_ && sample.taken_at - *prev_taken_ > gap;
    bool wall = sample.wall_time > *prev_wall_ &&
                sample.wall_time - *prev_wall_ > static_cast<std::uint64_t>(gap.count()) * 10'000;
    if ((mono || wall) && p_.media) p_.media->reset_media_meter();
  }
  prev_wall_ = sample.wall_time;
  prev_taken_ = sample.taken_at;

  std::optional<std::chrono::nanoseconds> other_idle;
  if (p_.media) {
    std::optional<MediaTarget> target;
    const auto& open = accountant_.open_segment();
    bool listen = !sample.idle || *sample.idle + kMediaWindow >= policy.idle_threshold;
    if (listen && (open || foreground)) {
      platform::focus::Pid pid = open ? open->process_id : sample.process_id;
      std::optional<std::string> path = p_.names ? p_.names->known_path(pid) : std::nullopt;
      if (path) {
        last_path_ = std::pair{pid, *path};
      } else if (last_path_ && last_path_->first == pid) {
        path = last_path_->second;
      }
      if (path) target = MediaTarget{*path, pid};
    }
    MediaActivity activity =
        p_.media->media_activity(target, policy.detect_audio_output_active, policy.detect_audio_input_active);
    std::optional<async::Clock::Instant> latest;
    if (policy.detect_audio_output_active && activity.playback) latest = activity.playback;
    if (policy.detect_audio_input_active && activity.capture && (!latest || *activity.capture > *latest))
      latest = activity.capture;
    if (latest) other_idle = sample.taken_at > *latest ? sample.taken_at - *latest : std::chrono::nanoseconds(0);
  }

  SegmentEvents events = accountant_.step(sample, policy, other_idle);
  if (p_.names)
    for (const auto& e : events)
      if (const auto* o = std::get_if<OpenedSegment>(&e); o && o->kind != OpenKind::split)
        p_.names->observe(o->process_id, true);
  hand_off_segments(events);
  return events;
}

void TrackerEngine::flush_into_handoff() {
  SegmentEvents events;
  accountant_.flush(events);
  hand_off_segments(events);
}

void TrackerEngine::final_flush() {
  try {
    flush_into_handoff();
  } catch (...) {
  }
  try {
    if (p_.display) {
      p_.display->commit_day_tally(file_time_now(*p_.clock));
      p_.display->unverified("tracker_stopped");
    }
    if (p_.media) p_.media->reset_media_meter();
  } catch (...) {
  }
}

void TrackerEngine::hand_off_segments(const SegmentEvents& events) {
  for (const auto& e : events) {
    const auto* closed = std::get_if<ClosedSegment>(&e);
    if (!closed) continue;
    SegmentMessage message{*closed, p_.names ? p_.names->resolved_record(closed->process_id) : nullptr};
    const auto wait_start = p_.clock->now();
    std::optional<async::Clock::Instant> last_warning;
    std::optional<async::Clock::Instant> give_up_at;
    for (;;) {
      auto now = p_.clock->now();
      if (p_.stop->stopped() && !give_up_at) give_up_at = now + kGiveUpAfterStop;
      if (give_up_at && now >= *give_up_at) {
        SLOG_ERROR(kTarget, "focus segment given up at shutdown: the writer never took it",
                   {"category", "focus_handoff_abandoned"});
        return;
      }
      auto sent = p_.segments.try_send(std::move(message));
      if (sent) break;
      if (sent.error().reason == async::SendFailure::Closed) return;
      message = std::move(sent.error().value);
      if (now - wait_start >= kWaitWarnEvery && (!last_warning || now - *last_warning >= kWaitWarnEvery)) {
        SLOG_WARN(kTarget, "focus recording is waiting for the writer; sampling resumes when it catches up",
                  {"category", "focus_handoff_waiting"}, {"waited_ms", saturating_ms(now - wait_start)});
        last_warning = now;
      }
      p_.pacer->pause(kSendPause);
    }
  }
}

}  // namespace sorvane::focus
