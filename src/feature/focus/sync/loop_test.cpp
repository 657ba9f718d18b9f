#include "feature/focus/sync/loop.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::focus::sync {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using namespace std::chrono_literals;

TEST(FocusSyncLoop, RoundsWaitBackOffWakeAndStop) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  f.add_usage("01900000-0000-7000-8000-000000000001", "aaaaaaaa-0000-4000-8000-000000000001", "app",
              "2023-11-14T20:00:00.000Z", "2023-11-14T20:01:00.000Z");
  auto status = std::make_shared<FocusSyncLoopStatus>();
  int pushes = 0, pulls = 0, changed = 0;
  async::Notify called;  // after every push and pull
  bool fail_pushes = false;
  FocusSyncDeps deps{
      .pool = f.pool(),
      .device_id = "aaaaaaaa-0000-4000-8000-000000000001",
      .access_token = []() -> awaitable<std::optional<std::string>> { co_return std::string("T"); },
      .push_call = [&](v1::SyncSnapshotRequest r, std::string)
          -> awaitable<std::expected<v1::SyncSnapshotResponse, transport::TransportError>> {
        ++pushes;
        called.notify_one();
        if (fail_pushes)
          co_return std::unexpected(transport::TransportError{
              transport::TransportError::Rpc{transport::RpcErrorCode::Unavailable, std::nullopt, "down"}});
        v1::SyncSnapshotResponse reply;
        for (const auto& rec : r.records) reply.accepted_event_ids.push_back(rec.client_event_id);
        co_return reply;
      },
      .pull_call = [&](v1::PullRecentRecordsRequest, std::string)
          -> awaitable<std::expected<v1::PullRecentRecordsResponse, transport::TransportError>> {
        ++pulls;
        called.notify_one();
        co_return v1::PullRecentRecordsResponse{};
      },
      .rewards = nullptr,
      .records_changed = [&] { ++changed; },
      .status = status,
      .clock = f.clock(),
      .jitter = [](std::uint64_t) -> std::uint64_t { return 0; }};
  async::CancellationToken token;
  const auto phase = [&] { return status->read(false).phase; };
  // Every wait of the test has a generous deadline on the real clock.
  async::SystemClock real;
  auto within = [&](awaitable<void> step) -> awaitable<bool> {
    co_return bool(co_await async::timeout_at(real, real.deadline_after(30s), std::move(step)));
  };
  // The next call to the service, then the loop parked in its wait again.
  auto next_call_then_parked = [&]() -> awaitable<void> {
    co_await called.notified();
    co_await f.clock()->wait_for_sleepers(1);
  };
  async::run_test(f.runtime(), [&]() -> awaitable<int> {
    auto loop = async::spawn(co_await boost::asio::this_coro::executor, "focus.sync", run_focus_sync_loop(deps, token));
    EXPECT_TRUE(co_await within(next_call_then_parked()));  // push
    EXPECT_TRUE(co_await within(next_call_then_parked()));  // pull
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(phase(), FocusSyncPhase::waiting);

    // A forced sync starts the next round before the 30 s are up; with
    // nothing pending it only receives.
    status->wakeup().notify_one();
    EXPECT_TRUE(co_await within(next_call_then_parked()));
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(pulls, 2);

    // A failing upload backs off 5 s, not 30.
    f.add_usage("01900000-0000-7000-8000-000000000002", "aaaaaaaa-0000-4000-8000-000000000001", "app",
                "2023-11-14T21:00:00.000Z", "2023-11-14T21:01:00.000Z");
    fail_pushes = true;
    f.clock()->advance(30s);
    EXPECT_TRUE(co_await within(next_call_then_parked()));
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(status->read(false), (FocusSyncRuntime{FocusSyncPhase::backoff, FocusSyncReason::network,
                                                     FocusSyncStep::upload}));
    EXPECT_EQ(pulls, 2);
    f.clock()->advance(4s);
    EXPECT_EQ(pushes, 2);
    f.clock()->advance(1s);
    EXPECT_TRUE(co_await within(next_call_then_parked()));
    EXPECT_EQ(pushes, 3);

    token.cancel();
    EXPECT_TRUE(co_await within([&]() -> awaitable<void> { co_await loop.join(); }()));
    co_return 0;
  });
  EXPECT_EQ(phase(), FocusSyncPhase::stopped);
  EXPECT_TRUE(f.one<std::string>("SELECT value FROM meta WHERE key = 'focus_sync_last_success_at_ms'"));
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages WHERE local_dirty = 0"), 1);
}


// The pages hear of received records once the round has ended: the status
// they then read is the round's last, the success already stamped.
TEST(FocusSyncLoop, RecordsChangedComesAfterTheRoundsBookkeeping) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto status = std::make_shared<FocusSyncLoopStatus>();
  std::optional<FocusSyncRuntime> seen;
  std::optional<std::string> stamped;
  FocusSyncDeps deps{
      .pool = f.pool(),
      .device_id = "aaaaaaaa-0000-4000-8000-000000000001",
      .access_token = []() -> awaitable<std::optional<std::string>> { co_return std::string("T"); },
      .push_call = nullptr,
      .pull_call = [](v1::PullRecentRecordsRequest r, std::string)
          -> awaitable<std::expected<v1::PullRecentRecordsResponse, transport::TransportError>> {
        v1::PullRecentRecordsResponse reply;
        if (r.after_sync_seq > 0) co_return reply;
        v1::AppUsageRecord rec;
        rec.id = rec.client_event_id = "01900000-0000-7000-8000-000000000009";
        rec.device_id = "bbbbbbbb-0000-4000-8000-000000000002";
        rec.bundle_id = "app.browser";
        rec.started_at = proto::Timestamp{1'714'557'600, 0};
        rec.ended_at = proto::Timestamp{1'714'557'660, 0};
        rec.duration_seconds = 60;
        rec.window_title = v1::EncryptedBlob{{1}, {2}, 1, ""};
        rec.document_name = v1::EncryptedBlob{{3}, {4}, 1, ""};
        reply.records.push_back(v1::CloudAppUsageRecord{rec, 1});
        reply.next_sync_seq = 1;
        co_return reply;
      },
      .rewards = nullptr,
      .records_changed =
          [&] {
            seen = status->read(false);
            stamped = f.one<std::string>("SELECT value FROM meta WHERE key = 'focus_sync_last_success_at_ms'");
          },
      .status = status,
      .clock = f.clock(),
      .jitter = {}};
  auto ended = async::run_test(f.runtime(), [&] { return run_focus_sync_round(deps); });
  EXPECT_EQ(ended.phase, FocusSyncPhase::waiting);
  EXPECT_EQ(seen, ended);
  EXPECT_TRUE(stamped);
}

}  // namespace
}  // namespace sorvane::focus::sync
