#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

#include "feature/focus/poll/poll_loop.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "platform/focus/fake_platform.hpp"

namespace sorvane::focus {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using draft_persistence::FocusDraft;

constexpr FileTime kT0 = kUnixEpochFileTime + 1'700'000'000ULL * 10'000'000ULL;

NameRecordPtr identity(std::string bundle, bool provisional = false) {
  auto r = std::make_shared<NameRecord>();
  r->names = {bundle, bundle + " app"};
  r->provisional = provisional;
  return r;
}

SpooledSegment segment(std::string title, NameRecordPtr who, std::uint64_t n = 0) {
  SpooledSegment s;
  s.id = ids::new_uuid_v7();
  s.message.identity = std::move(who);
  s.message.segment.title = std::move(title);
  s.message.segment.started_at = kT0 + n * 100'000'000ULL;
  s.message.segment.ended_at = kT0 + n * 100'000'000ULL + 50'000'000ULL;
  s.message.segment.attribution = attribute_at(TrackingPolicy{}, kT0);
  return s;
}

TEST(FocusDrafts, DraftFieldsFollowTheListsAndTheName) {
  auto focus = std::make_shared<const TextList>(TextList{"editor-alpha"});
  auto titles_off = std::make_shared<const ListPair>(ListPair{{}, {"notes-beta"}});
  struct Case {
    const char* name;
    NameRecordPtr who;
    bool has_draft;
    std::string title;
    bool reward;
  };
  const Case cases[] = {
      {"a focus application keeps its reward", identity("Editor-Alpha"), true, "draft.txt - Editor", true},
      {"a provisional name is never focus-listed", identity("editor-alpha", true), true, "draft.txt - Editor", false},
      {"titles off empties the title", identity("notes-beta"), true, "", false},
      {"an unknown application gives no draft", nullptr, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpooledSegment s = segment("draft.txt - Editor", c.who);
    s.message.segment.attribution.focus_whitelist = focus;
    s.message.segment.attribution.title_apps = titles_off;
    s.message.segment.attribution.reward = 42;
    auto d = build_draft_fields(s);
    ASSERT_EQ(d.has_value(), c.has_draft);
    if (!d) continue;
    EXPECT_EQ(d->id, s.id);
    EXPECT_EQ(d->window_title, c.title);
    EXPECT_EQ(d->workspace_lease_generation.has_value(), c.reward);
    EXPECT_EQ(d->end - d->start, 5s);
  }
}

class PlainCipher final : public SpoolTitleCipher {
 public:
  awaitable<std::optional<EncryptedPayload>> seal_title(std::string title) override {
    if (title == "unsealable") co_return std::nullopt;
    co_return EncryptedPayload{{title.begin(), title.end()}, {1}, 1};
  }
  awaitable<TitleOpen> open_title(EncryptedPayload p) override {
    co_return TitleOpen{TitleOpen::Kind::Title, std::string(p.ciphertext.begin(), p.ciphertext.end())};
  }
};

struct DraftsRig {
  sorvane::fs::testing::TempDir dir;
  std::filesystem::path path = dir.path() / "focus-spool.bin";
  async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<async::SystemClock> clock = std::make_shared<async::SystemClock>();
  std::shared_ptr<PlainCipher> cipher = std::make_shared<PlainCipher>();
  std::string file() { return sorvane::fs::testing::read_file(path); }
};

TEST(FocusDrafts, ReplayedSegmentsGoFirstAndEverySegmentIsSpooledUntilAcknowledged) {
  DraftsRig rig;
  const auto header = spool_header(ids::new_uuid_v4());
  // A previous session left one segment.
  ReplayedSegment left;
  auto replay_now = [&] {
    return async::run_test(rig.rt, [&]() -> awaitable<SpoolReplay> {
      co_return co_await replay_focus_spool(posix_spool_file_ops(), rig.path, header, *rig.cipher, {}, rig.rt.blocking());
    });
  };
  {
    auto r = replay_now();
    SpooledSegment s = segment("left over", identity("editor-alpha"));
    left.record = *spool_record_of(s, stored_title_of(EncryptedPayload{{'l', 'e', 'f', 't'}, {1}, 1}));
    ASSERT_TRUE(r.spool->append_frames({{s.id, *encode_spool_frame(left.record)}}));
  }
  auto replay = replay_now();
  ASSERT_TRUE(replay.spool);
  ASSERT_EQ(replay.segments.size(), 1u);

  auto segments = async::Channel<SegmentMessage>::create(16);
  auto writer = async::Channel<FocusDraft>::create(100);
  DraftsInputs in;
  in.segments = std::move(segments.receiver);
  in.writer = writer.sender;
  in.cancel = async::CancellationToken();
  in.spool = replay.spool;
  in.replayed = replay.segments;
  in.cipher = rig.cipher;
  in.clock = rig.clock.get();
  in.blocking = rig.rt.blocking();
  in.executor = rig.rt.executor();
  writer.sender = {};

  for (auto [title, who] : std::vector<std::pair<std::string, NameRecordPtr>>{
           {"one", identity("editor-alpha")}, {"nobody", nullptr}, {"unsealable", identity("notes-beta")},
           {"two", identity("notes-beta")}}) {
    SegmentMessage m;
    m.segment = segment(title, who).message.segment;
    m.identity = who;
    ASSERT_TRUE(segments.sender.try_send(std::move(m)));
  }
  segments.sender = {};
  auto outcome = async::run_test(rig.rt, [&]() -> awaitable<DraftsOutcome> { co_return co_await run_drafts_task(std::move(in)); });
  EXPECT_EQ(outcome, DraftsOutcome::finished);
  std::vector<std::string> titles;
  std::vector<ids::Uuid> ids;
  while (auto d = writer.receiver.try_receive()) {
    titles.push_back(d->window_title);
    ids.push_back(d->id);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"left", "one", "unsealable", "two"}));
  // The unidentified segment was acknowledged; the unsealable one never spooled.
  EXPECT_EQ(replay.spool->unacknowledged(), 3u);
  SpoolAcknowledger ack(replay.spool);
  for (const auto& id : ids) ack.acknowledge_spooled_draft(id);
  EXPECT_EQ(rig.file().size(), kSpoolHeaderSize);
}

TEST(FocusDrafts, AClosedWriterEndsTheTask) {
  DraftsRig rig;
  auto segments = async::Channel<SegmentMessage>::create(16);
  auto writer = async::Channel<FocusDraft>::create(1);
  DraftsInputs in;
  in.segments = std::move(segments.receiver);
  in.writer = writer.sender;
  in.cipher = rig.cipher;
  in.clock = rig.clock.get();
  in.blocking = rig.rt.blocking();
  in.executor = rig.rt.executor();
  writer.sender = {};
  writer.receiver.close();
  SegmentMessage m;
  m.segment = segment("one", identity("editor-alpha")).message.segment;
  m.identity = identity("editor-alpha");
  ASSERT_TRUE(segments.sender.try_send(std::move(m)));
  // The tracker goes on: its channel stays open.
  auto outcome = async::run_test(rig.rt, [&]() -> awaitable<DraftsOutcome> { co_return co_await run_drafts_task(std::move(in)); });
  EXPECT_EQ(outcome, DraftsOutcome::writer_gone);
}

TEST(FocusDrafts, ASegmentClosedBeforeItsProcessWasNamedWaitsForTheName) {
  DraftsRig rig;
  platform::focus::FakeFocusPlatform desktop;
  desktop.set_process(100, "/usr/bin/editor-alpha", "editor-alpha");
  auto resolver = NameResolver::create(desktop.process_queries(), *rig.clock);
  ASSERT_TRUE(resolver);
  auto segments = async::Channel<SegmentMessage>::create(16);
  auto writer = async::Channel<FocusDraft>::create(100);
  DraftsInputs in;
  in.segments = std::move(segments.receiver);
  in.writer = writer.sender;
  in.names = (*resolver)->new_client();
  in.clock = rig.clock.get();
  in.blocking = rig.rt.blocking();
  in.executor = rig.rt.executor();
  writer.sender = {};
  for (platform::focus::Pid pid : {100u, 0u}) {
    SegmentMessage m;
    m.segment = segment("draft.txt - Editor", nullptr).message.segment;
    m.segment.process_id = pid;
    ASSERT_TRUE(segments.sender.try_send(std::move(m)));
  }
  // A segment of no length is dropped before any name is looked up.
  SegmentMessage empty;
  empty.segment = segment("x", nullptr).message.segment;
  empty.segment.ended_at = empty.segment.started_at;
  empty.segment.process_id = 100;
  ASSERT_TRUE(segments.sender.try_send(std::move(empty)));
  segments.sender = {};
  auto outcome = async::run_test(rig.rt, [&]() -> awaitable<DraftsOutcome> { co_return co_await run_drafts_task(std::move(in)); });
  EXPECT_EQ(outcome, DraftsOutcome::finished);
  auto d = writer.receiver.try_receive();
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->bundle_id.empty());
  EXPECT_FALSE(writer.receiver.try_receive());  // pid 0 is nobody's
}

// Real time, fast sampling; the test waits on the tracker's own waits.
class CountingPacer final : public EnginePacer {
 public:
  CountingPacer(std::unique_ptr<EnginePacer> inner, std::shared_ptr<std::pair<std::mutex, std::condition_variable>> cv,
                std::shared_ptr<int> count)
      : inner_(std::move(inner)), cv_(std::move(cv)), count_(std::move(count)) {}
  bool wait_until(async::Clock::Instant deadline) override {
    bool stopped = inner_->wait_until(deadline);
    {
      std::lock_guard lock(cv_->first);
      ++*count_;
    }
    cv_->second.notify_all();
    return stopped;
  }
  void pause(std::chrono::milliseconds d) override { inner_->pause(d); }

 private:
  std::unique_ptr<EnginePacer> inner_;
  std::shared_ptr<std::pair<std::mutex, std::condition_variable>> cv_;
  std::shared_ptr<int> count_;
};

TEST(FocusPollLoop, MissingHandlesMeanUnsupported) {
  async::Runtime rt{{.workers = 1}};
  PollLoopInputs in;
  in.clock = std::make_shared<async::SystemClock>();
  in.executor = rt.executor();
  auto outcome = async::run_test(rt, [&]() -> awaitable<PollLoopOutcome> { co_return co_await run_poll_loop(std::move(in)); });
  EXPECT_EQ(outcome.kind, PollLoopOutcome::Kind::unsupported);
}

// A policy source that never answers.
awaitable<PolicySources> stuck_policy_source(std::shared_ptr<async::Clock> clock) {
  co_await clock->sleep(std::chrono::hours(1));
  co_return PolicySources{};
}

TEST(FocusPollLoop, StopsInOrderAndHandsTheLastSegmentOn) {
  struct Case {
    const char* name;
    bool close_writer;
    PollLoopOutcome::Kind kind;
    const char* logged;
    bool stuck_policy = false;
  };
  const Case cases[] = {
      {"a stop while healthy", false, PollLoopOutcome::Kind::stopped, nullptr},
      {"a writer gone", true, PollLoopOutcome::Kind::failed, "focus_writer_gone"},
      // The tracker starts on the default policy all the same.
      {"a policy source that never answers", false, PollLoopOutcome::Kind::stopped, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
    auto desktop = std::make_shared<platform::focus::FakeFocusPlatform>();
    desktop->set_process(100, "/usr/bin/editor-alpha", "editor-alpha");
    desktop->set_foreground(1, 100, "draft.txt - Editor", "/usr/bin/editor-alpha");
    desktop->set_idle(0);
    auto clock = std::make_shared<async::SystemClock>();
    auto cv = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto waits = std::make_shared<int>(0);
    auto answers = std::make_shared<int>(0);
    NameConfig names;
    names.on_answer = [cv, answers] {
      {
        std::lock_guard lock(cv->first);
        ++*answers;
      }
      cv->second.notify_all();
    };
    auto resolver = NameResolver::create(desktop->process_queries(), *clock, names);
    ASSERT_TRUE(resolver);
    auto config = focus_pipeline::PollConfigSender::create(focus_pipeline::PollLoopConfig{5ms, 0ms, 30});
    auto writer = async::Channel<FocusDraft>::create(100);

    PollLoopInputs in;
    in.platform = desktop;
    in.resolver = *resolver;
    in.media = std::make_shared<MediaMeter>(*clock, unknown_media_measurer());
    in.config = config.second;
    in.writer = writer.sender;
    in.session = async::CancellationToken();
    in.clock = clock;
    in.blocking = rt.blocking();
    in.executor = rt.executor();
    in.make_pacer = [cv, waits](std::shared_ptr<const StopSignal> stop) -> std::unique_ptr<EnginePacer> {
      return std::make_unique<CountingPacer>(system_pacer(std::move(stop)), cv, waits);
    };
    if (c.stuck_policy) {
      in.timings.first_policy_wait = 20ms;
      in.policy_sources = [clock](std::chrono::seconds) { return stuck_policy_source(clock); };
    }
    writer.sender = {};
    if (c.close_writer) writer.receiver.close();
    auto session = in.session;

    auto loop = async::spawn(rt.executor(), "test.poll",
                             [inp = std::move(in)]() mutable { return run_poll_loop(std::move(inp)); });
    {
      std::unique_lock lock(cv->first);
      ASSERT_TRUE(cv->second.wait_for(lock, 60s, [&] { return *waits >= 10 && *answers >= 1; }));
    }
    session.cancel();
    auto outcome = async::run_test(rt, [&]() -> awaitable<PollLoopOutcome> {
      auto r = co_await loop.join();
      co_return r ? *r : PollLoopOutcome{PollLoopOutcome::Kind::error, "join failed"};
    });
    EXPECT_EQ(outcome.kind, c.kind) << outcome.error;
    if (!c.close_writer) {
      auto d = writer.receiver.try_receive();
      ASSERT_TRUE(d);
      EXPECT_EQ(d->window_title, "draft.txt - Editor");
      EXPECT_EQ(d->bundle_id, "editor-alpha");
    }
    if (c.logged) {
      EXPECT_TRUE(capture.contains(c.logged));
    } else {
      EXPECT_FALSE(capture.contains("\"category\":\"focus_"));
    }
  }
}

// The tracker thread's wait fails: the thread ends without its completion
// signal.
class HeldPacer final : public EnginePacer {
 public:
  struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
  };
  explicit HeldPacer(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
  bool wait_until(async::Clock::Instant) override {
    {
      std::lock_guard lock(latch_->m);
      latch_->entered = true;
    }
    latch_->cv.notify_all();
    throw std::runtime_error("the wait broke");
  }
  void pause(std::chrono::milliseconds) override {}

 private:
  std::shared_ptr<Latch> latch_;
};

TEST(FocusPollLoop, BoundedWaitsReportWhatDidNotFinish) {
  struct Case {
    const char* name;
    bool hold_thread;
    bool block_writer;
    PollLoopOutcome outcome;
    const char* logged;
  };
  const Case cases[] = {
      {"a thread that ends without signalling", true, false,
       {PollLoopOutcome::Kind::error, "focus tracker thread did not stop"}, "focus_thread_flush_timeout"},
      {"a writer that never takes the last draft", false, true, {PollLoopOutcome::Kind::failed, ""},
       "focus_flush_timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::LogCapture capture;
    async::Runtime rt{{.workers = 2, .blocking_threads = 2}};
    auto desktop = std::make_shared<platform::focus::FakeFocusPlatform>();
    desktop->set_process(100, "/usr/bin/editor-alpha", "editor-alpha");
    desktop->set_foreground(1, 100, "draft.txt - Editor", "/usr/bin/editor-alpha");
    desktop->set_idle(0);
    auto clock = std::make_shared<async::SystemClock>();
    auto resolver = NameResolver::create(desktop->process_queries(), *clock);
    ASSERT_TRUE(resolver);
    auto writer = async::Channel<FocusDraft>::create(1);
    if (c.block_writer) ASSERT_TRUE(writer.sender.try_send(FocusDraft{}));
    auto latch = std::make_shared<HeldPacer::Latch>();
    auto cv = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto waits = std::make_shared<int>(0);

    PollLoopInputs in;
    in.platform = desktop;
    in.resolver = *resolver;
    in.media = std::make_shared<MediaMeter>(*clock, unknown_media_measurer());
    in.writer = writer.sender;
    in.clock = clock;
    in.blocking = rt.blocking();
    in.executor = rt.executor();
    in.timings = {std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(1000)};
    in.make_pacer = [&](std::shared_ptr<const StopSignal> stop) -> std::unique_ptr<EnginePacer> {
      if (c.hold_thread) return std::make_unique<HeldPacer>(latch);
      return std::make_unique<CountingPacer>(system_pacer(std::move(stop)), cv, waits);
    };
    writer.sender = {};
    auto session = in.session;
    auto loop = async::spawn(rt.executor(), "test.poll",
                             [inp = std::move(in)]() mutable { return run_poll_loop(std::move(inp)); });
    if (c.hold_thread) {
      // The thread ends on its own: the loop ends without a stop request.
    } else {
      std::unique_lock lock(cv->first);
      ASSERT_TRUE(cv->second.wait_for(lock, 60s, [&] { return *waits >= 5; }));
    }
    if (!c.hold_thread) session.cancel();
    auto outcome = async::run_test(rt, [&]() -> awaitable<PollLoopOutcome> {
      auto r = co_await loop.join();
      co_return r ? *r : PollLoopOutcome{PollLoopOutcome::Kind::error, "join failed"};
    });
    EXPECT_EQ(outcome.kind, c.outcome.kind) << outcome.error;
    EXPECT_EQ(outcome.error, c.outcome.error);
    EXPECT_TRUE(capture.contains(c.logged));
    join_late_tracker_threads(60s);
  }
}

}  // namespace
}  // namespace sorvane::focus
