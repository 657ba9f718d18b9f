// The user stream's task, its install and its control commands, on a
// manual clock with a scripted connector and token source.

#include "feature/notification/stream.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "feature/notification/control.hpp"
#include "feature/notification/testing.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::notification {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using namespace testing;
using lifecycle_testing::DeadlineClock;
using lifecycle_testing::logged;
using Item = std::expected<sse::SseFrame, sse::SseStreamError>;
using Kind = sse::SseStreamError::Kind;
using Events = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kBase = "http://svc.test";

class FakeStream final : public FrameStream {
 public:
  FakeStream(async::Receiver<Item> items, std::shared_ptr<std::atomic<bool>> dropped)
      : items_(std::move(items)), dropped_(std::move(dropped)) {}
  ~FakeStream() override { dropped_->store(true); }
  awaitable<Item> next() override {
    auto item = co_await items_.receive();
    if (!item) co_return std::unexpected(sse::SseStreamError{Kind::server_closed, 0, {}});
    co_return std::move(*item);
  }

 private:
  async::Receiver<Item> items_;
  std::shared_ptr<std::atomic<bool>> dropped_;
};

// One connection the test opened: frames go in, closing it ends the stream.
struct Connection {
  async::Sender<Item> frames;
  std::shared_ptr<std::atomic<bool>> dropped;

  void send(std::optional<std::uint64_t> id, std::string event, std::string data) {
    EXPECT_TRUE(frames.try_send(sse::SseFrame{id, std::move(event), std::move(data)}));
  }
  void fail(Kind kind) { EXPECT_TRUE(frames.try_send(std::unexpected(sse::SseStreamError{kind, 0, "cut"}))); }
  void close() { frames = {}; }
};

// Answers each attempt with what the test queued, in order; an attempt
// with nothing queued waits (and ignores cancellation, as a hung connect
// would).
class FakeOpener final : public StreamOpener {
 public:
  awaitable<std::expected<std::unique_ptr<FrameStream>, sse::SseStreamError>> open(std::string url) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(std::move(url));
      opened_.notify_all();
    }
    auto outcome = co_await outcomes_.receiver.receive();
    if (!outcome || !*outcome) co_return std::unexpected(outcome ? outcome->error() : sse::SseStreamError{});
    co_return std::make_unique<FakeStream>(std::move(**outcome), dropped_);
  }

  Connection accept() {
    auto channel = async::Channel<Item>::create(16);
    dropped_ = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(outcomes_.sender.try_send(std::move(channel.receiver)));
    return Connection{std::move(channel.sender), dropped_};
  }
  void refuse(Kind kind, std::uint16_t status = 0) {
    EXPECT_TRUE(outcomes_.sender.try_send(std::unexpected(sse::SseStreamError{kind, status, "refused"})));
  }
  // Blocks until `n` attempts were made; their URLs.
  std::vector<std::string> wait_for_attempts(std::size_t n) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(opened_.wait_for(lock, 30s, [&] { return urls_.size() >= n; }));
    return urls_;
  }

 private:
  async::Channel<std::expected<async::Receiver<Item>, sse::SseStreamError>> outcomes_ =
      async::Channel<std::expected<async::Receiver<Item>, sse::SseStreamError>>::create(64);
  std::shared_ptr<std::atomic<bool>> dropped_;
  std::mutex mutex_;
  std::condition_variable opened_;
  std::vector<std::string> urls_;
};

std::string url(std::string_view token, std::uint64_t cursor) {
  return std::string(kBase) + "/sse/user/me?token=" + std::string(token) + "&last_event_id=" + std::to_string(cursor);
}

class UserStreamTest : public ::testing::Test {
 protected:
  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  void TearDown() override {
    // Sign out: every stream of the test ends.
    lease_.cancel.cancel();
    run([&]() -> awaitable<void> {
      if (auto runtime = co_await ctx_slot_->take()) {
        runtime->task.abort();  // it may be stuck in a connect that never answers
        co_await runtime->task.wait();
      }
    });
  }

  // The stream's environment: every draw takes its largest value.
  std::shared_ptr<const UserStreamEnv> env() {
    return std::make_shared<const UserStreamEnv>(UserStreamEnv{
        std::string(kBase), clock_, [o = opener_] { return o; }, resume_, [](std::uint64_t max) { return max; },
        hooks_});
  }
  NotifCmdContextGeneric context(const session::RuntimeLease& lease) {
    NotifCmdContextGeneric ctx = context_of(lease, nullptr, tokens_);
    ctx.stream_env = env();
    return ctx;
  }
  void publish(const session::RuntimeLease& lease) {
    run([&]() -> awaitable<void> { co_await slot_->publish(context(lease)); });
  }
  bool install(const session::RuntimeLease& lease) {
    return run([&] { return replace_user_sse_runtime(*ctx_slot_, lease.commit_gate, user_sse_factory(&app_, context(lease))); });
  }
  // Waits for the task's sleep of `d` from now, then lets it pass.
  void pass(async::Clock::Duration d) { run([&] { return clock_->pass(clock_->now(), d); }); }
  void wait_for(std::string_view event, std::size_t n) {
    ASSERT_TRUE(events_.wait_for(event, n, 5s)) << event << " " << ::testing::PrintToString(events_.all());
  }
  std::optional<UserSseRuntime> runtime() { return run([&] { return ctx_slot_->get(); }); }

  async::Runtime rt_{{.workers = 2}};
  logging::LogCapture capture_;
  RecordedEvents events_;
  platform::Shell app_{events_, rt_.executor()};
  session::AuthSessionLeaseRegistry leases_{session::AuthLifecycleWord()};
  session::RuntimeLease lease_ = signed_in_lease(leases_, app_);
  std::shared_ptr<DeadlineClock> clock_ = std::make_shared<DeadlineClock>();
  std::shared_ptr<RealtimeResumeSignal> resume_ = std::make_shared<RealtimeResumeSignal>(clock_);
  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  std::shared_ptr<ScriptedTokens> tokens_ = std::make_shared<ScriptedTokens>();
  UserStreamHooks hooks_ = stand_in_user_stream_hooks();
  std::shared_ptr<NotifCmdContextSlot> slot_ = std::make_shared<NotifCmdContextSlot>();
  std::shared_ptr<UserSseSlot> ctx_slot_ = std::make_shared<UserSseSlot>();
};

const std::string kConnected = "{}";

TEST_F(UserStreamTest, FramesReachThePagesInOrderAndMoveTheCursor) {
  const std::string envelope = R"(,"session_user_id":")" + std::string(kUser) + R"("})";
  ASSERT_TRUE(install(lease_));
  Connection a = opener_->accept();
  wait_for("user:connected", 1);
  EXPECT_EQ(opener_->wait_for_attempts(1), std::vector<std::string>{url("token-1", 0)});
  EXPECT_EQ(logged(capture_, "user SSE connection state changed").at(0),
            R"("message":"user SSE connection state changed","event_name":"user_sse.connection_state",)"
            R"("schema_version":1,"service":"sorvane-client","service_version":"2.0.18","environment":"prod",)"
            R"("component":"realtime","transport":"sse","channel_type":"user","operation":"user_sse.stream",)"
            R"("outcome":"connected","error_code":"","attempt":1)");

  a.send(55, "notice", R"({"b":1,"a":[2]})");
  a.send(7, "notice", "{}");                      // an older id leaves the cursor
  a.send(std::nullopt, "gap", R"({"max_id":40})");  // a gap sets it, even backwards
  a.send(12, "x", "{");                            // not JSON: dropped, the stream is fine
  a.send(std::nullopt, "x", "[");
  a.send(std::nullopt, "blank", " \n ");
  wait_for("notification:event", 4);
  a.close();
  wait_for("user:degraded", 1);
  pass(1000ms);  // frames came: the back-off starts again from 1 s
  EXPECT_EQ(opener_->wait_for_attempts(2).back(), url("token-1", 40));
  Connection b = opener_->accept();
  // Connected again within 30 s of the last announcement: held back until then.
  run([&] { return clock_->wait_for_deadline(clock_->start() + 30s); });
  clock_->advance_to(clock_->start() + 30s);
  wait_for("user:connected", 3);

  EXPECT_EQ(events_.all(), (Events{{"user:connected", kConnected},
                                   {"notification:event", R"({"data":{"a":[2],"b":1},"event":"notice","id":55)" + envelope},
                                   {"notification:event", R"({"data":{},"event":"notice","id":7)" + envelope},
                                   {"notification:event", R"({"data":{"max_id":40},"event":"gap","id":null)" + envelope},
                                   {"user:connected", kConnected},
                                   {"notification:event", R"({"data":{},"event":"blank","id":null)" + envelope},
                                   {"user:degraded", kConnected},
                                   {"user:connected", kConnected}}));
  const auto dropped = logged(capture_, "user SSE 帧 data 非法 JSON，跳帧（不推进 last_event_id）");
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         R"x("message":"user SSE 帧 data 非法 JSON，跳帧（不推进 last_event_id）","event":"x","id":"Some(12)")x",
                         R"x("message":"user SSE 帧 data 非法 JSON，跳帧（不推进 last_event_id）","event":"x","id":"None")x"}));
  EXPECT_FALSE(capture_.contains("token-1")) << "the token is never logged";
}

TEST_F(UserStreamTest, FailuresBackOffDoublingAndTheThirdTurnsPollModeOn) {
  tokens_ = std::make_shared<ScriptedTokens>(std::vector<std::expected<std::string, std::string>>{
      std::unexpected(std::string("none")), std::unexpected(std::string("none")), std::string("token-1")});
  ASSERT_TRUE(install(lease_));
  pass(1s);  // no token: asked again a second later, nothing said
  pass(1s);
  opener_->refuse(Kind::connect);
  wait_for("user:degraded", 1);
  EXPECT_EQ(tokens_->asked(), 3);
  pass(1000ms);
  opener_->refuse(Kind::http_rejected, 500);
  wait_for("user:degraded", 2);
  pass(2000ms);
  opener_->refuse(Kind::stream);
  wait_for("user:poll_mode", 1);
  pass(4000ms);
  opener_->refuse(Kind::server_closed);
  wait_for("user:degraded", 4);
  pass(8000ms);
  Connection open = opener_->accept();
  wait_for("user:connected", 1);

  EXPECT_EQ(events_.all(), (Events{{"user:degraded", "{}"},
                                   {"user:degraded", "{}"},
                                   {"user:degraded", "{}"},
                                   {"user:poll_mode", R"({"on":true})"},
                                   {"user:degraded", "{}"},
                                   {"user:poll_mode", R"({"on":false})"},
                                   {"user:connected", "{}"}}));
  std::vector<std::string> states;
  for (const std::string& line : logged(capture_, "user SSE connection state changed")) {
    states.push_back(line.substr(line.find("\"outcome\"")));
  }
  EXPECT_EQ(states, (std::vector<std::string>{
                        R"("outcome":"disconnected","error_code":"connect_error","attempt":1)",
                        R"("outcome":"disconnected","error_code":"http_rejected","attempt":2)",
                        R"("outcome":"disconnected","error_code":"stream_error","attempt":3)",
                        R"("outcome":"disconnected","error_code":"server_closed","attempt":4)",
                        R"("outcome":"connected","error_code":"","attempt":5)"}));
}

TEST_F(UserStreamTest, AFirst401IsRefreshedAndRetriedAtOnce) {
  tokens_->on_refresh(true, "token/2+&");
  ASSERT_TRUE(install(lease_));
  opener_->refuse(Kind::http_rejected, 401);
  EXPECT_EQ(opener_->wait_for_attempts(2).back(), url("token%2F2%2B%26", 0)) << "the token is percent-encoded";
  opener_->refuse(Kind::http_rejected, 401);  // a second one before any connection counts
  wait_for("user:degraded", 1);
  EXPECT_EQ(tokens_->refreshed(), std::vector<std::string>{"token-1"});
  EXPECT_EQ(events_.all(), (Events{{"user:degraded", "{}"}}));
}

TEST_F(UserStreamTest, AResumeReconnectsWithoutCountingAFailure) {
  ASSERT_TRUE(install(lease_));
  Connection a = opener_->accept();
  wait_for("user:connected", 1);
  ASSERT_TRUE(resume_->bump());
  pass(3000ms);  // the longest jitter after a resume
  EXPECT_TRUE(a.dropped->load());
  Connection b = opener_->accept();
  wait_for("user:connected", 2);  // at once: the resume counts as a long connection
  b.close();
  wait_for("user:degraded", 1);
  pass(1000ms);
  opener_->refuse(Kind::connect);
  wait_for("user:degraded", 2);
  pass(2000ms);
  opener_->refuse(Kind::connect);
  wait_for("user:degraded", 3);
  // During the 4 s back-off that follows, the machine wakes: the wait ends
  // and the back-off starts over.
  run([&] { return clock_->wait_for_deadline(clock_->now() + 4000ms); });
  ASSERT_TRUE(resume_->bump());
  pass(3000ms);
  opener_->refuse(Kind::connect);
  wait_for("user:degraded", 4);
  pass(1000ms);
  EXPECT_EQ(opener_->wait_for_attempts(6).size(), 6u);
  EXPECT_EQ(events_.all(), (Events{{"user:connected", "{}"},
                                   {"user:connected", "{}"},
                                   {"user:degraded", "{}"},
                                   {"user:degraded", "{}"},
                                   {"user:degraded", "{}"},
                                   {"user:poll_mode", R"({"on":true})"},
                                   {"user:degraded", "{}"}}));
}

TEST_F(UserStreamTest, InstallKeepsALiveStreamAndRetiresAnyOther) {
  ASSERT_TRUE(install(lease_));
  Connection a = opener_->accept();
  wait_for("user:connected", 1);
  const async::TaskHandle first = runtime()->task;
  const async::CancellationToken first_cancel = runtime()->cancel;
  ASSERT_TRUE(install(lease_));
  wait_for("user:connected", 2);  // poked: announced again
  EXPECT_TRUE(runtime()->cancel == first_cancel) << "the same runtime";
  EXPECT_FALSE(first.is_finished());

  // Another sign-in: the old stream ends and a new one starts from 0.
  session::RuntimeLease second = signed_in_lease(leases_, app_);
  ASSERT_TRUE(install(second));
  EXPECT_TRUE(first.is_finished());
  EXPECT_EQ(opener_->wait_for_attempts(2).back(), url("token-1", 0));

  // One stuck in its connect when retired is aborted after 5 s.
  session::RuntimeLease third = signed_in_lease(leases_, app_);
  auto replacing = async::spawn(rt_.executor(), "replace", [&]() {
    return replace_user_sse_runtime(*ctx_slot_, third.commit_gate, user_sse_factory(&app_, context(third)));
  });
  pass(5s);
  EXPECT_TRUE(run([&] { return replacing.join(); }).value());
  EXPECT_EQ(logged(capture_, "retired user SSE task exceeded join deadline and was aborted"),
            std::vector<std::string>{R"("message":"retired user SSE task exceeded join deadline and was aborted",)"
                                     R"("component":"realtime","operation":"user_sse.replace_join","outcome":"timeout_aborted")"});
  EXPECT_FALSE(install(lease_)) << "a stale session installs nothing";
  lease_ = third;
}

TEST_F(UserStreamTest, StatusPauseAndResume) {
  auto status = [&] { return run([&] { return user_sse_status(slot_, ctx_slot_); }); };
  auto pause = [&] { return run([&] { return user_sse_pause(slot_, ctx_slot_); }); };
  auto resume = [&] { return run([&] { return user_sse_resume(app_, slot_, ctx_slot_); }); };
  EXPECT_EQ(status().value(), std::nullopt);
  EXPECT_TRUE(pause());
  EXPECT_EQ(resume().error().code, "not_ready");

  publish(lease_);
  ASSERT_TRUE(resume());
  Connection a = opener_->accept();
  wait_for("user:connected", 1);
  EXPECT_EQ(status().value(), (UserSseStatus{std::string(kUser), true, false}));
  a.send(9, "notice", "{}");
  a.close();
  wait_for("user:degraded", 1);
  EXPECT_EQ(status().value(), (UserSseStatus{std::string(kUser), false, true}));
  pass(1000ms);
  EXPECT_EQ(opener_->wait_for_attempts(2).back(), url("token-1", 9));

  EXPECT_TRUE(pause());
  EXPECT_EQ(status().value(), std::nullopt);
  EXPECT_TRUE(pause());
  ASSERT_TRUE(resume());
  EXPECT_EQ(opener_->wait_for_attempts(3).back(), url("token-1", 0)) << "a new stream starts from 0";

  leases_.begin_session_transition();  // signed out elsewhere
  EXPECT_EQ(status().error().code, "not_ready");
  EXPECT_EQ(pause().error().code, "not_ready");
  EXPECT_EQ(resume().error().code, "not_ready");
}

}  // namespace
}  // namespace sorvane::notification
