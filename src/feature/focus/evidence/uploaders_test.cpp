#include "feature/focus/evidence/uploaders.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::focus::evidence {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kRoom = "cccccccc-0000-4000-8000-000000000003";
const std::string kE1 = "01900000-0000-7000-8000-0000000000e1";
const std::string kE2 = "01900000-0000-7000-8000-0000000000e2";
const std::string kE3 = "01900000-0000-7000-8000-0000000000e3";

transport::TransportError unavailable() {
  return transport::TransportError{transport::TransportError::Rpc{transport::RpcErrorCode::Unavailable, std::nullopt, "down"}};
}

awaitable<std::optional<std::string>> some_token() { co_return std::string("T"); }
awaitable<std::optional<std::string>> no_token() { co_return std::nullopt; }

struct Outbox {
  FocusDbFixture f;
  std::int64_t now = 0;
  Outbox() {
    if (!f.open()) throw std::runtime_error("open");
    now = std::chrono::duration_cast<std::chrono::milliseconds>(f.clock()->wall_now().time_since_epoch()).count();
  }
  void reward(const std::string& id, std::int64_t start, std::int64_t next_attempt = 0) {
    f.run("INSERT INTO reward_focus_evidence (evidence_id, started_at_ms, ended_at_ms, workspace_lease_generation, "
          "next_attempt_at_ms, created_at_ms) VALUES (?1, ?2, ?2 + 60000, 1, ?3, 0)",
          id, start, next_attempt);
  }
  void room(const std::string& id, std::int64_t start, std::string_view device = kDevice) {
    f.run("INSERT INTO room_focus_evidence (id, device_id, room_id, started_at_ms, ended_at_ms, created_at_ms) VALUES "
          "(?1, ?2, ?3, ?4, ?4 + 1000, 0)",
          id, device, kRoom, start);
  }
  // (id, attempts, next attempt) in id order.
  auto rewards() {
    return f.all<std::string, std::int64_t, std::int64_t>(
        "SELECT evidence_id, attempt_count, next_attempt_at_ms FROM reward_focus_evidence ORDER BY evidence_id");
  }
  auto rooms() {
    return f.all<std::string, std::int64_t, std::int64_t>(
        "SELECT id, attempt_count, next_attempt_at_ms FROM room_focus_evidence ORDER BY id");
  }
  RewardUploadDeps reward_deps() {
    return {.pool = f.pool(), .device_id = std::string(kDevice), .access_token = some_token, .clock = f.clock(),
            .call = nullptr, .rewards = nullptr};
  }
  RoomUploadDeps room_deps() {
    return {.pool = f.pool(), .device_id = std::string(kDevice), .access_token = some_token, .clock = f.clock(),
            .call = nullptr};
  }
  using Row = std::tuple<std::string, std::int64_t, std::int64_t>;
  Row waiting(const std::string& id, std::int64_t attempts, std::int64_t next) const { return {id, attempts, next}; }
  Row fresh(const std::string& id) const { return {id, 0, 0}; }
};

TEST(RewardEvidenceUpload, SettlesWhatTheServiceAnswered) {
  Outbox o;
  o.reward(kE2, 2000);
  o.reward(kE1, 1000);
  o.reward(kE3, 3000);
  o.reward("not-a-uuid", 500);
  o.reward("01900000-0000-7000-8000-0000000000f9", 0, o.now + 1);  // not due yet
  v1::SubmitRewardEvidenceRequest seen;
  auto channel = async::Channel<std::vector<v1::RewardGrant>>::create(4);
  auto deps = o.reward_deps();
  deps.rewards = [tx = channel.sender](std::vector<v1::RewardGrant> g) mutable { return tx.try_send(std::move(g)).has_value(); };
  deps.call = [&](v1::SubmitRewardEvidenceRequest r, std::string token)
      -> awaitable<std::expected<v1::SubmitRewardEvidenceResponse, transport::TransportError>> {
    EXPECT_EQ(token, "T");
    seen = r;
    v1::SubmitRewardEvidenceResponse reply;
    // An upper-case id of the batch counts; ids outside it never do.
    reply.accepted_evidence_ids = {"01900000-0000-7000-8000-0000000000E1", "01900000-0000-7000-8000-0000000000f9"};
    reply.rejections = {{kE3, 4}, {"01900000-0000-7000-8000-0000000000f9", 4}};
    reply.rewards = {{"r1", "gem", 3, "focus"}};
    co_return reply;
  };
  auto round = async::run_test(o.f.runtime(), [&] { return upload_reward_evidence_round(deps); });
  ASSERT_TRUE(round) << round.error().text;
  EXPECT_EQ(*round, (EvidenceRound{EvidenceRound::Kind::sent, 3, 2, 1, 1}));
  // Oldest start first, this device's id, the times as timestamps.
  ASSERT_EQ(seen.evidence.size(), 3u);
  EXPECT_EQ(seen.device_id, kDevice);
  EXPECT_EQ(seen.evidence[0].evidence_id, kE1);
  EXPECT_EQ(seen.evidence[0].started_at, (proto::Timestamp{1, 0}));
  EXPECT_EQ(seen.evidence[0].ended_at, (proto::Timestamp{61, 0}));
  EXPECT_EQ(seen.evidence[2].evidence_id, kE3);
  // The unanswered one waits 30 s; the rest left the outbox.
  EXPECT_EQ(o.rewards(), (std::vector<Outbox::Row>{o.waiting(kE2, 1, o.now + 30'000),
                                                   o.waiting("01900000-0000-7000-8000-0000000000f9", 0, o.now + 1)}));
  auto granted = channel.receiver.try_receive();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->size(), 1u);
}

TEST(RewardEvidenceUpload, RewardChannelAndFailuresNeverLoseEvidence) {
  enum class Case { full_channel, closed_channel, service_down, no_token, nothing_due };
  for (Case c : {Case::full_channel, Case::closed_channel, Case::service_down, Case::no_token, Case::nothing_due}) {
    SCOPED_TRACE(static_cast<int>(c));
    Outbox o;
    o.reward(kE1, 1000, c == Case::nothing_due ? o.now + 5 : 0);
    auto channel = async::Channel<std::vector<v1::RewardGrant>>::create(1);
    if (c == Case::full_channel) ASSERT_TRUE(channel.sender.try_send({}));
    if (c == Case::closed_channel) channel.receiver.close();
    int calls = 0;
    auto deps = o.reward_deps();
    deps.access_token = c == Case::no_token ? no_token : some_token;
    deps.rewards = [tx = channel.sender](std::vector<v1::RewardGrant> g) mutable { return tx.try_send(std::move(g)).has_value(); };
    deps.call = [&](v1::SubmitRewardEvidenceRequest, std::string)
        -> awaitable<std::expected<v1::SubmitRewardEvidenceResponse, transport::TransportError>> {
      ++calls;
      if (c == Case::service_down) co_return std::unexpected(unavailable());
      v1::SubmitRewardEvidenceResponse reply;
      reply.accepted_evidence_ids = {kE1};
      reply.rewards = {{"r1", "gem", 3, "focus"}};
      co_return reply;
    };
    auto round = async::run_test(o.f.runtime(), [&] { return upload_reward_evidence_round(deps); });
    switch (c) {
      case Case::full_channel:
      case Case::closed_channel:
        // The grant's signal is lost, the evidence is settled all the same.
        ASSERT_TRUE(round);
        EXPECT_EQ(round->done, 1);
        EXPECT_TRUE(o.rewards().empty());
        break;
      case Case::service_down:
        ASSERT_FALSE(round);
        EXPECT_EQ(round.error().kind, EvidenceError::Kind::service);
        EXPECT_EQ(o.rewards(), std::vector<Outbox::Row>{o.fresh(kE1)});
        break;
      case Case::no_token:
      case Case::nothing_due:
        ASSERT_TRUE(round);
        EXPECT_EQ(round->kind, c == Case::no_token ? EvidenceRound::Kind::no_token : EvidenceRound::Kind::idle);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(o.rewards().size(), 1u);
        break;
    }
  }
}

TEST(RoomEvidenceUpload, FinalAndRetriedReasons) {
  struct Row {
    std::int32_t reason;
    bool dropped;
  };
  const Row table[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true},
                       {5, true},  {6, true}, {7, false}, {99, false}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.reason);
    Outbox o;
    o.room(kE1, 1000);
    o.room(kE2, -500);  // 1969-12-31T23:59:59.500Z
    o.room(kE3, 0, "bbbbbbbb-0000-4000-8000-000000000002");  // another device's
    v1::SubmitRoomFocusEvidenceRequest seen;
    auto deps = o.room_deps();
    deps.call = [&](v1::SubmitRoomFocusEvidenceRequest r, std::string)
        -> awaitable<std::expected<v1::SubmitRoomFocusEvidenceResponse, transport::TransportError>> {
      seen = r;
      v1::SubmitRoomFocusEvidenceResponse reply;
      reply.rejected = {{kE1, row.reason}, {kE3, 1}};  // kE3 was not sent: ignored
      co_return reply;
    };
    auto round = async::run_test(o.f.runtime(), [&] { return upload_room_evidence_round(deps); });
    ASSERT_TRUE(round) << round.error().text;
    ASSERT_EQ(seen.items.size(), 2u);
    EXPECT_EQ(seen.items[0].id, kE2);
    EXPECT_EQ(seen.items[0].room_id, kRoom);
    EXPECT_EQ(seen.items[0].started_at, (proto::Timestamp{-1, 500'000'000}));
    EXPECT_EQ(seen.items[0].ended_at, (proto::Timestamp{0, 500'000'000}));
    // Unnamed entries wait for a later attempt; so does kE1 unless its reason is final.
    std::vector<Outbox::Row> left;
    if (!row.dropped) left.push_back(o.waiting(kE1, 1, o.now + 30'000));
    left.push_back(o.waiting(kE2, 1, o.now + 30'000));
    left.push_back(o.fresh(kE3));
    EXPECT_EQ(o.rooms(), left);
  }
}

TEST(RoomEvidenceUpload, RetriesBackOffAndAnEmptyAnswerKeepsEverything) {
  Outbox o;
  o.room(kE1, 1000);
  o.f.run("UPDATE room_focus_evidence SET attempt_count = 3");
  auto deps = o.room_deps();
  deps.call = [&](v1::SubmitRoomFocusEvidenceRequest, std::string)
      -> awaitable<std::expected<v1::SubmitRoomFocusEvidenceResponse, transport::TransportError>> {
    co_return v1::SubmitRoomFocusEvidenceResponse{};
  };
  auto round = async::run_test(o.f.runtime(), [&] { return upload_room_evidence_round(deps); });
  ASSERT_TRUE(round);
  EXPECT_EQ(o.rooms(), std::vector<Outbox::Row>{o.waiting(kE1, 4, o.now + 240'000)});
}

// Rounds every 30 s, missed ticks skipped; a sign-out in the middle of a
// round leaves the outbox as it was and ends the loop.
TEST(RewardEvidenceUpload, LoopSkipsMissedTicksAndStopsMidRound) {
  Outbox o;
  async::Notify called, release;
  int calls = 0;
  bool hold = false;
  auto deps = o.reward_deps();
  deps.call = [&](v1::SubmitRewardEvidenceRequest r, std::string)
      -> awaitable<std::expected<v1::SubmitRewardEvidenceResponse, transport::TransportError>> {
    ++calls;
    called.notify_one();
    if (hold) co_await release.notified();
    v1::SubmitRewardEvidenceResponse reply;
    for (const auto& e : r.evidence) reply.accepted_evidence_ids.push_back(e.evidence_id);
    co_return reply;
  };
  async::SystemClock real;
  auto within = [&](awaitable<void> step) -> awaitable<bool> {
    co_return bool(co_await async::timeout_at(real, real.deadline_after(30s), std::move(step)));
  };
  async::CancellationToken token;
  async::run_test(o.f.runtime(), [&]() -> awaitable<int> {
    o.reward(kE1, 1000);
    auto loop = async::spawn(co_await boost::asio::this_coro::executor, "focus.reward_upload",
                             run_reward_evidence_upload(deps, token));
    // The first round at once.
    EXPECT_TRUE(co_await within(called.notified()));
    EXPECT_TRUE(co_await within(o.f.clock()->wait_for_sleepers(1)));
    EXPECT_TRUE(o.rewards().empty());

    // A round that outlasts two ticks: the next one comes at the first tick
    // after it ended, not at once.
    o.reward(kE2, 2000);
    hold = true;
    o.f.clock()->advance(30s);
    EXPECT_TRUE(co_await within(called.notified()));
    o.f.clock()->advance(70s);  // ticks at 60 s and 90 s pass during the round
    hold = false;
    release.notify_one();
    EXPECT_TRUE(co_await within(o.f.clock()->wait_for_sleepers(1)));
    EXPECT_EQ(calls, 2);
    o.reward(kE3, 3000);
    o.f.clock()->advance(19s);
    EXPECT_EQ(calls, 2);

    // Signed out while the service has not answered.
    hold = true;
    o.f.clock()->advance(1s);
    EXPECT_TRUE(co_await within(called.notified()));
    token.cancel();
    EXPECT_TRUE(co_await within([&]() -> awaitable<void> { co_await loop.join(); }()));
    co_return 0;
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(o.rewards(), std::vector<Outbox::Row>{o.fresh(kE3)});
}

}  // namespace
}  // namespace sorvane::focus::evidence
