#include "feature/focus/sync/push.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus::sync {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using Reply = std::expected<v1::SyncSnapshotResponse, transport::TransportError>;

const std::string kDevice = "aaaaaaaa-0000-4000-8000-000000000001";
std::string event(int n) { return "01900000-0000-7000-8000-0000000000" + std::string(n < 10 ? "0" : "") + std::to_string(n); }
std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

// Today is 2024-05-10 (UTC+8); the upload window starts 2024-05-03T16:00Z.
class Push : public ::testing::Test {
 protected:
  void SetUp() override {
    f.clock()->set_wall_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms("2024-05-10T04:00:00.000Z"))));
    ASSERT_TRUE(f.open());
  }
  void pending(int n, std::string_view started) {
    const std::string start(started);
    f.add_usage(event(n), kDevice, "app.a", start, start.substr(0, 17) + "59.000Z");
  }
  PushContext context() {
    return PushContext{
        .pool = f.pool(),
        .batch_size = 5000,
        .device_id = kDevice,
        .access_token = []() -> awaitable<std::optional<std::string>> { co_return std::string("T"); },
        .call = [this](v1::SyncSnapshotRequest r, std::string token) -> awaitable<Reply> {
          sent.push_back(std::move(r));
          tokens.push_back(std::move(token));
          co_return reply;
        },
        .rewards = [this](std::vector<v1::RewardGrant> g) {
          if (!rewards_open) return false;
          granted.push_back(std::move(g));
          return true;
        },
        .status = std::make_shared<FocusSyncLoopStatus>(),
        .clock = f.clock()};
  }
  std::expected<SnapshotPushOutcome, SnapshotPushError> push(PushContext ctx) {
    return async::run_test(f.runtime(), [&]() -> awaitable<std::expected<SnapshotPushOutcome, SnapshotPushError>> {
      co_return co_await push_usage_snapshot(ctx);
    });
  }
  std::tuple<std::int64_t, std::optional<std::string>, std::int64_t> row(int n) {
    return f.all<std::int64_t, std::optional<std::string>, std::int64_t>(
        "SELECT local_dirty, reject_reason, sync_attempt_count FROM app_usages WHERE client_event_id = ?1", event(n))
        .at(0);
  }
  std::optional<std::string> cursor() { return f.one<std::string>("SELECT value FROM meta WHERE key = 'focus_sync_cursor'"); }

  FocusDbFixture f;
  Reply reply = v1::SyncSnapshotResponse{};
  std::vector<v1::SyncSnapshotRequest> sent;
  std::vector<std::string> tokens;
  std::vector<std::vector<v1::RewardGrant>> granted;
  bool rewards_open = true;
};

TEST_F(Push, EveryReasonGivesItsVerdictOnlyForRowsOfTheBatch) {
  struct Case {
    std::int32_t reason;
    std::string detail;
    int dirty;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {0, "", 2, "REJECTION_REASON_UNSPECIFIED"},
      {1, "", 0, std::nullopt},
      {2, "end before start", 2, "REJECTION_REASON_TIME_RANGE_INVALID: end before start"},
      {3, "", 2, "REJECTION_REASON_DURATION_EXCEEDED"},
      {4, "", 2, "REJECTION_REASON_OVERLAP_EXCEEDED"},
      {5, "", 2, "REJECTION_REASON_DEK_VERSION_INVALID"},
      {6, "", 1, std::nullopt},
      {7, "", 1, std::nullopt},
      {8, "day 2019", 3, "REJECTION_REASON_OUTSIDE_RETENTION_WINDOW: day 2019"},
      {9, "", 1, std::nullopt},
      {10, "", 2, "REJECTION_REASON_DURATION_MISMATCH"},
      {11, "", 2, "REJECTION_REASON_DEVICE_LIMIT"},
      {99, "", 2, "REJECTION_REASON_UNSPECIFIED"},
  };
  v1::SyncSnapshotResponse r;
  r.next_cursor = "c2";
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    pending(n, "2024-05-09T10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00.000Z");
    r.rejected.push_back({event(n), c.reason, c.detail});
  }
  pending(20, "2024-05-09T11:00:00.000Z");  // accepted
  pending(21, "2024-05-09T11:01:00.000Z");  // not mentioned
  r.accepted_event_ids = {event(20), "not-a-uuid"};
  // Rows outside the batch: an old confirmed one and one that does not exist.
  f.add_usage(event(30), kDevice, "app.a", "2024-05-09T12:00:00.000Z", "2024-05-09T12:00:30.000Z", 3);
  r.accepted_event_ids.push_back(event(30));
  r.rejected.push_back({event(31), 2, ""});
  r.rejected.push_back({"nope", 2, ""});
  r.rewards.push_back({"g1", "XP", 5, "focus"});
  reply = r;

  auto got = push(context());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, SnapshotPushOutcome::Kind::cursor_reset);  // reason 6 resets even with a next cursor
  EXPECT_EQ(got->counts, (PushCounts{2, 8, 1, 2}));
  n = 0;
  for (const auto& c : cases) {
    ++n;
    const auto [dirty, stored, attempts] = row(n);
    EXPECT_EQ(dirty, c.dirty) << c.reason;
    EXPECT_EQ(stored, c.stored) << c.reason;
    EXPECT_EQ(attempts, c.dirty == 1 ? 1 : 0) << c.reason;
  }
  EXPECT_EQ(std::get<0>(row(20)), 0);
  EXPECT_EQ(row(21), std::make_tuple(std::int64_t{1}, std::optional<std::string>(), std::int64_t{1}));
  EXPECT_EQ(std::get<0>(row(30)), 3);  // not of this batch: untouched
  EXPECT_EQ(cursor(), "");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].time_zone, "Asia/Shanghai");
  EXPECT_EQ(sent[0].device_id, kDevice);
  EXPECT_EQ(sent[0].records.size(), 15u);
  EXPECT_EQ(tokens, std::vector<std::string>{"T"});
  EXPECT_EQ(granted.size(), 1u);
}

TEST_F(Push, WindowEligibilityAndCursor) {
  pending(1, "2024-05-01T10:00:00.000Z");  // before the upload window
  pending(2, "2024-05-05T10:00:00.000Z");
  pending(3, "2024-05-09T10:00:00.000Z");
  v1::SyncSnapshotResponse r;
  r.next_cursor = "c1";
  r.upload_eligible_from = proto::Timestamp{ms("2024-05-06T00:00:00.000Z") / 1000, 0};
  reply = r;
  auto got = push(context());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (SnapshotPushOutcome{SnapshotPushOutcome::Kind::pushed, {0, 0, 1, 0}}));
  EXPECT_EQ(row(1), std::make_tuple(std::int64_t{3},
                                    std::optional<std::string>("LOCAL_POLICY_NO_LONGER_CLOUD_ELIGIBLE: 2024-05-03T16:00:00.000Z"),
                                    std::int64_t{0}));
  EXPECT_EQ(std::get<1>(row(2)), "SERVER_UPLOAD_ELIGIBLE_FROM: 2024-05-06T00:00:00.000Z");
  EXPECT_EQ(row(3), std::make_tuple(std::int64_t{1}, std::optional<std::string>(), std::int64_t{1}));
  EXPECT_EQ(cursor(), "c1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].records.size(), 2u);
  EXPECT_EQ(sent[0].records[0].client_event_id, event(3));  // newest first

  // A future eligibility time would retire everything: ignored, logged.
  logging::LogCapture capture;
  r = {};
  r.upload_eligible_from = proto::Timestamp{ms("2024-06-01T00:00:00.000Z") / 1000, 0};
  reply = r;
  got = push(context());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->counts.local_only, 0);
  EXPECT_EQ(std::get<0>(row(3)), 1);
  EXPECT_TRUE(capture.contains("upload_eligible_from lies in the future; ignored"));
  EXPECT_EQ(cursor(), "c1");  // an empty next cursor keeps the stored one
}

TEST_F(Push, FailuresAndEmptyBatches) {
  auto ctx = context();
  ctx.batch_size = 0;
  pending(1, "2024-05-09T10:00:00.000Z");
  EXPECT_EQ(push(ctx)->kind, SnapshotPushOutcome::Kind::idle);
  EXPECT_TRUE(sent.empty());

  ctx = context();
  ctx.access_token = []() -> awaitable<std::optional<std::string>> { co_return std::nullopt; };
  EXPECT_EQ(push(ctx)->kind, SnapshotPushOutcome::Kind::no_access_token);

  f.run("INSERT INTO meta VALUES ('focus_sync_cursor', 'old')");
  reply = std::unexpected(transport::TransportError{transport::TransportError::Rpc{
      transport::RpcErrorCode::FailedPrecondition, std::string("cursor_expired"), "expired"}});
  EXPECT_EQ(push(context())->kind, SnapshotPushOutcome::Kind::cursor_reset);
  EXPECT_EQ(cursor(), "");
  EXPECT_EQ(std::get<2>(row(1)), 0);  // no attempt counted

  reply = std::unexpected(transport::TransportError{transport::TransportError::Rpc{
      transport::RpcErrorCode::Unavailable, std::nullopt, "down"}});
  auto failed = push(context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SnapshotPushError::Kind::service);
  EXPECT_EQ(std::get<2>(row(1)), 1);

  // A full reward channel never fails the push.
  v1::SyncSnapshotResponse r;
  r.accepted_event_ids = {event(1)};
  r.rewards.push_back({"g", "XP", 1, ""});
  reply = r;
  rewards_open = false;
  EXPECT_EQ(push(context())->kind, SnapshotPushOutcome::Kind::pushed);
  EXPECT_EQ(std::get<0>(row(1)), 0);
  EXPECT_EQ(push(context())->kind, SnapshotPushOutcome::Kind::idle);
}

TEST(PushTexts, TimestampsAndWindow) {
  EXPECT_EQ(timestamp_to_utc_text(59, 1'500'000'000), "1970-01-01T00:01:00.500Z");
  EXPECT_EQ(timestamp_to_utc_text(58, 1'000'000'000), std::nullopt);
  EXPECT_EQ(timestamp_to_utc_text(0, -1), std::nullopt);
  EXPECT_EQ(utc8_seven_day_window_start(ms("2024-03-10T05:00:00.000Z")), "2024-03-03T16:00:00.000Z");
  EXPECT_EQ(rejection_reason_name(-3), "REJECTION_REASON_UNSPECIFIED");
}

}  // namespace
}  // namespace sorvane::focus::sync
