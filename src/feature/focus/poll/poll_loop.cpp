#include "feature/focus/poll/poll_loop.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "feature/focus/platform/watchers.hpp"
#include "kernel/async/oneshot.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "platform/focus/thread_name.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::poll";
constexpr std::size_t kSegmentCapacity = 16;

FileTime file_time_now(async::Clock& clock) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  auto t = std::chrono::duration_cast<Ticks>(clock.wall_now().time_since_epoch()).count();
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) + t);
}

// What the tracker thread owns; it outlives the loop when the thread is late.
struct TrackerParts {
  std::shared_ptr<platform::focus::FocusPlatform> platform;
  std::shared_ptr<MediaProbe> media;
  std::shared_ptr<DisplayFeed> display;
  std::shared_ptr<async::Clock> clock;
  FocusWatchers watchers;
  std::unique_ptr<InputTimeReader> input;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::unique_ptr<EnginePacer> pacer;
  std::unique_ptr<TrackerEngine> engine;
};

struct LateThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex& late_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed with a thread still joinable: that would end the process.
struct LateThreads {
  std::vector<LateThread> threads;
  ~LateThreads() {
    for (auto& t : threads)
      if (t.thread.joinable()) t.thread.detach();
  }
};
std::vector<LateThread>& late_threads() {
  static LateThreads v;
  return v.threads;
}

boost::asio::awaitable<void> run_refresher(std::shared_ptr<TrackingPolicySlot> slot, PollLoopInputs* in,
                                           async::CancellationToken work) {
  auto& clock = *in->clock;
  bool watch_config = in->config.has_value();
  // The first pass comes at once: it replaces a default the start fell back on.
  for (bool first = true; !work.is_cancelled(); first = false) {
    if (first) {
      // No wait.
    } else if (watch_config) {
      auto woke = co_await async::select(work.cancelled(),
                                         async::select(in->config->changed(), clock.sleep(in->timings.refresh_every)));
      if (woke.index() == 0) co_return;
      const auto& inner = std::get<1>(woke);
      if (inner.index() == 0 && !std::get<0>(inner)) watch_config = false;
    } else {
      auto woke = co_await async::select(work.cancelled(), clock.sleep(in->timings.refresh_every));
      if (woke.index() == 0) co_return;
    }
    std::chrono::seconds idle{in->config ? in->config->borrow_and_update().afk_threshold_secs : 30};
    PolicySources sources = in->policy_sources ? co_await in->policy_sources(idle) : PolicySources{idle};
    sources.idle_threshold = idle;
    slot->publish(build_tracking_policy(sources, slot->read(), file_time_now(clock)));
  }
}

}  // namespace

void join_late_tracker_threads(std::chrono::milliseconds limit) {
  std::vector<LateThread> threads;
  {
    std::lock_guard lock(late_mutex());
    threads.swap(late_threads());
  }
  for (auto& t : threads) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!t.done->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (t.done->load()) {
      t.thread.join();
    } else {
      t.thread.detach();
    }
  }
}

boost::asio::awaitable<PollLoopOutcome> run_poll_loop(PollLoopInputs in) {
  using Kind = PollLoopOutcome::Kind;
  if (!in.platform || !in.resolver || !in.media) co_return PollLoopOutcome{Kind::unsupported, {}};
  auto& clock = *in.clock;

  // The engine and what its thread owns.
  auto parts = std::make_shared<TrackerParts>();
  parts->platform = in.platform;
  parts->media = in.media;
  parts->display = in.display;
  parts->clock = in.clock;
  parts->watchers = start_focus_watchers(*in.platform);
  parts->input = std::make_unique<InputTimeReader>(parts->watchers.input);
  parts->pacer = in.make_pacer ? in.make_pacer(parts->stop) : system_pacer(parts->stop);
  const focus_pipeline::PollLoopConfig config = in.config ? in.config->borrow() : focus_pipeline::PollLoopConfig{};

  // A source that does not answer in time leaves the default policy; the
  // refresher's first pass replaces it.
  const std::chrono::seconds idle{config.afk_threshold_secs};
  TrackingPolicyPtr first_policy;
  if (in.policy_sources) {
    auto sources = co_await async::timeout(clock, in.timings.first_policy_wait, in.policy_sources(idle));
    if (sources) {
      sources->idle_threshold = idle;
      first_policy = build_tracking_policy(*sources, nullptr, file_time_now(clock));
    }
  }
  if (!first_policy) first_policy = default_tracking_policy(idle, file_time_now(clock));
  auto slot = std::make_shared<TrackingPolicySlot>(std::move(first_policy));

  async::CancellationToken work = in.session.child();
  auto segments = async::Channel<SegmentMessage>::create(kSegmentCapacity);

  EngineParts engine_parts;
  engine_parts.platform = parts->platform.get();
  engine_parts.clock = parts->clock.get();
  engine_parts.input = parts->input.get();
  engine_parts.flags = parts->watchers.flags.get();
  engine_parts.names = in.resolver->new_client();
  engine_parts.media = parts->media.get();
  engine_parts.policy = slot;
  engine_parts.segments = segments.sender;
  engine_parts.display = parts->display.get();
  engine_parts.pacer = parts->pacer.get();
  engine_parts.stop = parts->stop;
  engine_parts.day_seed = in.day_seed;
  EngineConfig engine_config;
  engine_config.sample_interval = std::chrono::duration_cast<std::chrono::milliseconds>(config.first_interval);
  engine_config.durations.switch_debounce = std::chrono::duration_cast<std::chrono::milliseconds>(config.second_interval);
  parts->engine = std::make_unique<TrackerEngine>(std::move(engine_parts), engine_config);
  segments.sender = {};  // the engine holds the only sender

  auto refresher = async::spawn(in.executor, "focus.policy", [slot, inp = &in, work]() {
    return run_refresher(slot, inp, work);
  });

  DraftsInputs drafts_in;
  drafts_in.segments = std::move(segments.receiver);
  drafts_in.writer = in.writer;
  drafts_in.capacity = in.drafts_capacity;
  drafts_in.cancel = work;
  drafts_in.spool = in.spool;
  drafts_in.replayed = std::move(in.replayed);
  drafts_in.cipher = in.cipher;
  drafts_in.names = in.resolver->new_client();
  drafts_in.clock = in.clock.get();
  drafts_in.blocking = in.blocking;
  drafts_in.executor = in.executor;
  auto drafts = async::spawn(in.executor, "focus.drafts",
                             [d = std::move(drafts_in)]() mutable { return run_drafts_task(std::move(d)); });

  auto completion = async::Oneshot<bool>::create();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([parts, sender = std::move(completion.sender), done]() mutable {
      platform::focus::set_current_thread_name("focus-tracker");
      try {
        parts->engine->run();
        sender.send(true);
      } catch (...) {
      }
      // The engine's sender goes with it: the drafts side sees the end.
      parts->engine.reset();
      done->store(true);
    });
  } catch (...) {
    refresher.abort();
    drafts.abort();
    co_return PollLoopOutcome{Kind::error, "focus tracker thread unavailable"};
  }

  // Running: until the session ends, the thread ends or the drafts end.
  enum class First : std::uint8_t { session, thread, drafts };
  First first = First::session;
  std::optional<bool> completed;  // sent: true; dropped: false
  {
    auto woke = co_await async::select(in.session.cancelled(),
                                       async::select(completion.receiver.receive(), drafts.wait()));
    if (woke.index() == 1) {
      auto& inner = std::get<1>(woke);
      if (inner.index() == 0) {
        first = First::thread;
        completed = std::get<0>(inner).has_value();
      } else {
        first = First::drafts;
      }
    }
  }
  const bool stop_requested = first == First::session;

  parts->stop->stop();
  bool late = false;
  if (!completed) {
    auto r = co_await async::timeout(clock, in.timings.thread_stop_wait, completion.receiver.receive());
    if (r) {
      completed = r->has_value();
    } else {
      late = true;
    }
  }
  work.cancel();
  refresher.abort();
  co_await refresher.wait();

  PollLoopOutcome outcome{Kind::stopped, {}};
  bool drafts_done = first == First::drafts;
  if (!drafts_done) {
    auto r = co_await drafts.handle().wait_until(clock, clock.deadline_after(in.timings.drafts_drain_wait));
    drafts_done = r.has_value();
  }
  if (!drafts_done) {
    SLOG_ERROR(kTarget, "focus drafts were still waiting for the writer at shutdown", {"category", "focus_flush_timeout"});
    outcome = {Kind::failed, {}};
  } else {
    if (late) {
      auto r = co_await async::timeout(clock, in.timings.thread_stop_wait, completion.receiver.receive());
      if (r) completed = r->has_value();
    }
    if (!completed || !*completed) {
      SLOG_ERROR(kTarget, "focus tracker did not flush its open segment", {"category", "focus_thread_flush_timeout"});
      outcome = {Kind::error, "focus tracker thread did not stop"};
    } else {
      auto result = co_await drafts.join();
      if (!result) {
        SLOG_ERROR(kTarget, "focus draft task failed", {"category", "focus_drafts_failed"});
        outcome = {Kind::failed, {}};
      } else if (*result == DraftsOutcome::writer_gone) {
        SLOG_ERROR(kTarget, "focus drafts could not be handed to the writer", {"category", "focus_writer_gone"});
        outcome = {Kind::failed, {}};
      } else if (!stop_requested) {
        SLOG_ERROR(kTarget, "focus tracker stopped unexpectedly", {"category", "focus_thread_stopped"});
        outcome = {Kind::error, "focus tracker thread stopped"};
      }
    }
  }

  // A thread that signalled its end is only tidying up: join it. A late one
  // is joined at exit.
  if (done->load() || completed.value_or(false)) {
    thread.join();
  } else {
    std::lock_guard lock(late_mutex());
    late_threads().push_back({std::move(thread), done});
  }
  co_return outcome;
}

}  // namespace sorvane::focus
