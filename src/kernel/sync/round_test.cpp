#include "kernel/sync/round.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/sync/test_support.hpp"

namespace sorvane::sync {
namespace {

namespace asio = boost::asio;
using namespace testing;

transport::TransportError reset_error(std::string reason = std::string(kResetReason)) {
  return transport::TransportError{
      transport::TransportError::Rpc{transport::RpcErrorCode::OutOfRange, std::move(reason), "revision gone"}};
}

class RoundTest : public ::testing::Test {
 protected:
  std::expected<SyncRoundReport, SyncRoundError> round() {
    return async::run_test(rt_, [&] { return run_sync_round(config_, feature_); });
  }

  // Edits `count` notes named note-000, note-001, ...
  void edit_notes(int count, std::int64_t edited_at = 1000) {
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "note-%03d", i);
      db_.edit(kNotes, id, id, edited_at);
    }
  }

  async::Runtime rt_{{.workers = 2, .blocking_threads = 2}};
  FeatureDb db_{rt_};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::shared_ptr<FakeSyncService> service_ = std::make_shared<FakeSyncService>(2);
  SyncFeature feature_ = notes_like_feature(FakeSyncService::call(service_));
  SyncDriverConfig config_ = test_config(db_.pool(), clock_);
};

TEST_F(RoundTest, PushesChangedRowsPageByPageAndSettlesThem) {
  edit_notes(450);
  for (const char* id : {"t1", "t2", "t3"}) db_.edit(kTopics, id, id, 1000);
  db_.remove(kTopics, "t3", 1500);

  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->requests, 3u);
  EXPECT_TRUE(report->changed);

  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  for (const auto& r : requests) sizes.emplace_back(r.pages[0].size(), r.pages[1].size());
  EXPECT_EQ(sizes, (std::vector<std::pair<std::size_t, std::size_t>>{{200, 3}, {200, 0}, {50, 0}}));
  EXPECT_EQ(requests[1].pages[0].front().id, "note-200");  // the next page starts after the last pushed id
  EXPECT_EQ(requests[2].pages[0].back().id, "note-449");

  // What goes out: the sealed payload as stored with the table's label; a
  // tombstone without one.
  const PushedRow& note = requests[0].pages[0][0];
  ASSERT_TRUE(note.payload);
  EXPECT_EQ(*note.payload, (SealedPayload{bytes("sealed:note-000"), bytes("nonce-12byte"), 1, "sorvane:v1:notes.payload"}));
  EXPECT_EQ(requests[0].pages[1][1].payload->label, "sorvane:v1:note_topics.payload");
  EXPECT_TRUE(requests[0].pages[1][2].deleted);
  EXPECT_FALSE(requests[0].pages[1][2].payload);

  // Every row is in step, with the service's revision; the cursor follows.
  for (const auto& row : db_.rows(kNotes)) EXPECT_EQ(row.local_dirty, 0) << row.id;
  EXPECT_EQ(db_.rows(kNotes).size(), 450u);
  EXPECT_EQ(db_.row(kNotes, "note-449")->revision, service_->records(0).back().revision);
  EXPECT_EQ(db_.meta(kCursorKey), std::to_string(service_->revision()));
  EXPECT_EQ(service_->records(0).size(), 450u);
  EXPECT_TRUE(service_->records(1)[2].deleted);  // the service keeps the deletion as a tombstone
}

TEST_F(RoundTest, AppliesEachVerdictToTheRowAsPushed) {
  struct Case {
    const char* id;
    bool tombstone;
    std::int32_t result;
    std::int32_t reason;
    std::optional<std::int64_t> dirty_after;  // none: the row is gone
    std::optional<std::string> reason_after;
  };
  const std::vector<Case> cases = {
      {"a", false, 1, 0, 0, std::nullopt},
      {"b", true, 2, 0, std::nullopt, std::nullopt},
      {"c", false, 3, 3, 2, "NOTE_REJECTION_REASON_QUOTA_EXCEEDED"},
      {"d", false, 3, 5, 1, std::nullopt},  // retry later: stays dirty
      {"e", false, 0, 0, 1, std::nullopt},
      {"f", false, 3, 9, 2, "NOTE_REJECTION_REASON_UNSPECIFIED"},
      {"g", false, 3, 0, 2, "NOTE_REJECTION_REASON_UNSPECIFIED"},
      {"h", true, 3, 1, 2, "NOTE_REJECTION_REASON_PAYLOAD_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    db_.edit(kNotes, c.id, c.id, 1000);
    if (c.tombstone) db_.remove(kNotes, c.id, 1100);
  }
  service_->set_script([&](const SyncRequest& request) -> std::optional<SyncReply> {
    SyncReply reply;
    reply.statuses.resize(2);
    for (const Case& c : cases) reply.statuses[0].push_back({c.id, c.result, c.reason});
    reply.statuses[0].push_back({"ghost", 1, 0});
    reply.next_revision = request.since;
    return reply;
  });

  logging::LogCapture capture;
  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->rejected, 4u);
  EXPECT_EQ(report->requests, 1u);  // rows kept dirty are not pushed again in the same round
  for (const Case& c : cases) {
    auto row = db_.row(kNotes, c.id);
    ASSERT_EQ(row.has_value(), c.dirty_after.has_value()) << c.id;
    if (!row) continue;
    EXPECT_EQ(row->local_dirty, *c.dirty_after) << c.id;
    EXPECT_EQ(row->reject_reason, c.reason_after) << c.id;
  }
  EXPECT_TRUE(capture.contains(R"("message":"同步 status 含非本批 id，忽略","id":"ghost","method":"SyncNotes")"));

  // The next round pushes the rows left dirty, not the rejected ones.
  service_->set_script({});
  ASSERT_TRUE(round());
  const auto requests = service_->requests();
  std::vector<std::string> pushed;
  for (const auto& r : requests.back().pages[0]) pushed.push_back(r.id);
  EXPECT_EQ(pushed, (std::vector<std::string>{"d", "e"}));
}

TEST_F(RoundTest, AppliesServerChangesUnlessTheLocalEditIsNewer) {
  db_.edit(kNotes, "newer_local", "mine", 2000);
  db_.edit(kNotes, "tie", "mine", 2000);
  db_.edit(kNotes, "older_local", "mine", 500);
  db_.edit(kNotes, "rejected", "mine", 3000);
  db_.exec("UPDATE notes_local SET local_dirty = 2, reject_reason = 'NOTE_REJECTION_REASON_MALFORMED' WHERE id = 'rejected'");
  db_.edit(kNotes, "clean", "mine", 100);
  db_.exec("UPDATE notes_local SET local_dirty = 0 WHERE id = 'clean'");
  db_.edit(kTopics, "bare", "mine", 100);
  db_.exec("UPDATE note_topics_local SET local_dirty = 0 WHERE id = 'bare'");

  service_->set_script([](const SyncRequest&) -> std::optional<SyncReply> {
    SyncReply reply;
    reply.statuses.resize(2);  // every pushed row stays dirty
    reply.changes = {
        {
            {"gone", 7, 1000, true, std::nullopt},              // deletion of a row we never had
            {"new", 8, 1000, false, sealed("theirs")},          // a new row
            {"newer_local", 9, 1000, false, sealed("theirs")},  // our edit is newer: skipped
            {"tie", 10, 2000, false, sealed("theirs")},         // as new as ours: theirs
            {"older_local", 11, 1000, false, sealed("theirs")},
            {"rejected", 12, 1000, false, sealed("theirs")},  // a rejected row takes the service's copy
            {"clean", 13, 1000, true, std::nullopt},           // deletion of a row in step
        },
        {{"bare", 14, 5000, false, std::nullopt}},  // live without payload: skipped
    };
    reply.next_revision = 14;
    return reply;
  });

  logging::LogCapture capture;
  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->changed);

  auto rows = db_.rows(kNotes);
  std::map<std::string, LocalRecordEnvelope> by_id;
  for (auto& r : rows) by_id[r.id] = r;
  EXPECT_FALSE(by_id.contains("gone"));
  EXPECT_FALSE(by_id.contains("clean"));
  const LocalRecordEnvelope theirs_new{"new", 8, 1000, false, bytes("sealed:theirs"), bytes("nonce-12byte"), 1, 0, {}};
  EXPECT_EQ(by_id["new"], theirs_new);
  EXPECT_EQ(by_id["newer_local"].payload_ciphertext, bytes("sealed:mine"));
  EXPECT_EQ(by_id["newer_local"].local_dirty, 1);
  for (const char* id : {"tie", "older_local", "rejected"}) {
    EXPECT_EQ(by_id[id].payload_ciphertext, bytes("sealed:theirs")) << id;
    EXPECT_EQ(by_id[id].local_dirty, 0) << id;
    EXPECT_EQ(by_id[id].reject_reason, std::nullopt) << id;
  }
  EXPECT_EQ(db_.row(kTopics, "bare")->payload_ciphertext, bytes("sealed:mine"));
  EXPECT_TRUE(capture.contains(R"("message":"同步 update 活行缺 payload，跳过","id":"bare","method":"SyncNotes")"));
  EXPECT_EQ(db_.meta(kCursorKey), "14");
}

TEST(PullCursor, ReadsSignedDecimalsAndNothingElse) {
  const std::vector<std::pair<std::string_view, std::int64_t>> cases = {
      {"42", 42},  {"+42", 42}, {"-7", -7}, {"0", 0},    {"9223372036854775807", INT64_MAX},
      {"abc", 0},  {"", 0},     {"+", 0},   {"-", 0},    {"+-1", 0},
      {"12x", 0},  {" 12", 0},  {"1e3", 0}, {"9223372036854775808", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_pull_cursor(text), value) << text;
}

TEST_F(RoundTest, AnUnreadableCursorPullsFromTheStart) {
  service_->server_edit(0, "n1", "theirs", 1000);
  db_.set_meta(kCursorKey, "abc");
  ASSERT_TRUE(round());
  EXPECT_EQ(service_->requests().front().since, 0);
  EXPECT_EQ(db_.meta(kCursorKey), "1");
  EXPECT_TRUE(db_.row(kNotes, "n1"));
}

TEST_F(RoundTest, RestartsThePullOnceARoundWhenTheServiceAsks) {
  for (int resets : {1, 2}) {
    SCOPED_TRACE(resets);
    FeatureDb db(rt_);
    auto service = std::make_shared<FakeSyncService>(2);
    const SyncFeature feature = notes_like_feature(FakeSyncService::call(service));
    const SyncDriverConfig config = test_config(db.pool(), clock_);
    db.edit(kNotes, "n1", "mine", 1000);
    db.set_meta(kCursorKey, "50");
    for (int i = 0; i < resets; ++i) service->fail_next(reset_error());

    auto report = async::run_test(rt_, [&] { return run_sync_round(config, feature); });
    const auto requests = service->requests();
    if (resets == 1) {
      ASSERT_TRUE(report) << report.error().text();
      EXPECT_TRUE(report->cursor_reset);
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].since, 0);
      EXPECT_EQ(requests[1].pages[0].size(), 1u);  // the same page again
      EXPECT_EQ(db.row(kNotes, "n1")->local_dirty, 0);
    } else {
      ASSERT_FALSE(report);
      const auto* failure = std::get_if<transport::TransportError>(&report.error().cause);
      ASSERT_TRUE(failure);
      EXPECT_EQ(*failure, reset_error());
      EXPECT_EQ(requests.size(), 2u);
      EXPECT_EQ(db.meta(kCursorKey), "0");
      EXPECT_EQ(db.row(kNotes, "n1")->local_dirty, 1);
    }
  }
}

TEST_F(RoundTest, OtherFailuresFailTheRoundAndKeepTheRows) {
  db_.edit(kNotes, "n1", "mine", 1000);
  service_->fail_next(reset_error("some_other_reason"));
  auto report = round();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), reset_error("some_other_reason").text());
  EXPECT_EQ(db_.row(kNotes, "n1")->local_dirty, 1);
  EXPECT_EQ(db_.meta(kCursorKey), std::nullopt);
}

TEST_F(RoundTest, HasMoreWithoutProgressEndsTheRound) {
  db_.set_meta(kCursorKey, "9");
  service_->set_script([](const SyncRequest& request) -> std::optional<SyncReply> {
    SyncReply reply;
    reply.has_more = true;
    reply.next_revision = request.since;
    return reply;
  });
  logging::LogCapture capture;
  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(db_.meta(kCursorKey), "9");
  EXPECT_TRUE(capture.contains(R"("message":"has_more 但游标无进展，断轮","next_revision":9,"since":9)"));
}

TEST_F(RoundTest, WithoutATokenNothingIsReadOrSent) {
  config_ = test_config(db_.pool(), clock_, std::nullopt);
  db_.edit(kNotes, "n1", "mine", 1000);
  auto report = round();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->skipped);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(db_.row(kNotes, "n1")->local_dirty, 1);
}

TEST_F(RoundTest, ATableOutsideTheFixedListIsRefused) {
  feature_.tables[1].name = "note_topics_local; DROP TABLE meta";
  auto report = round();
  ASSERT_FALSE(report);
  EXPECT_TRUE(std::holds_alternative<SyncRoundError::Setup>(report.error().cause));
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(db_.meta(kCursorKey), std::nullopt);  // meta is still there
}

// A local edit that lands between the round's read of a row and its write
// keeps its place: the write matches only the row as the round saw it.
TEST_F(RoundTest, ALocalEditDuringTheRoundIsNeverLost) {
  db_.edit(kNotes, "pushed", "v1", 1000);
  for (const char* id : {"changed", "deleted"}) {
    db_.edit(kNotes, id, "v1", 1000);
    db_.exec("UPDATE notes_local SET local_dirty = 0 WHERE id = '" + std::string(id) + "'");
  }
  service_->server_edit(0, "changed", "theirs", 3000);
  service_->server_delete(0, "deleted", 3000);
  config_.after_statement = [&](const SyncStep& step) -> asio::awaitable<void> {
    // Right after the page was read, and right after each row was read for
    // a server change, the user edits that row.
    if (step.kind == SyncStep::Kind::read_page && step.table == kNotes) db_.edit(kNotes, "pushed", "v2", 4000);
    if (step.kind == SyncStep::Kind::read_row && step.id != "pushed") db_.edit(kNotes, step.id, "mine", 4000);
    co_return;
  };

  ASSERT_TRUE(round());
  for (const char* id : {"pushed", "changed", "deleted"}) {
    auto row = db_.row(kNotes, id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->local_dirty, 1) << id;
    EXPECT_EQ(row->edited_at_ms, 4000) << id;
    EXPECT_NE(row->payload_ciphertext, bytes("sealed:theirs")) << id;
  }

  // The next round takes the edits to the service.
  config_.after_statement = {};
  ASSERT_TRUE(round());
  for (const auto& r : service_->records(0)) EXPECT_EQ(r.edited_at_ms, 4000) << r.id;
  for (const auto& r : db_.rows(kNotes)) EXPECT_EQ(r.local_dirty, 0) << r.id;
}

TEST_F(RoundTest, UnreadableRowsAreSkippedWithAWarning) {
  for (const char* id : {"a", "b", "c"}) db_.edit(kNotes, id, id, 1000);
  db_.exec("UPDATE notes_local SET dek_version = 'one' WHERE id = 'b'");
  // An id that is not text sorts after every text id.
  db_.exec("INSERT INTO notes_local (id, edited_at_ms, local_dirty) VALUES (x'01', 1000, 1)");
  config_.batch_limit = 2;
  db_.edit(kTopics, "t", "t", 1000);
  db_.exec("UPDATE note_topics_local SET local_dirty = 0, revision = 'x' WHERE id = 't'");
  service_->server_edit(1, "t", "theirs", 5000);

  logging::LogCapture capture;
  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  std::vector<std::string> pushed;
  for (const auto& request : service_->requests()) {
    for (const auto& r : request.pages[0]) pushed.push_back(r.id);
  }
  EXPECT_EQ(pushed, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(capture.contains(R"("message":"同步行无法读取，跳过","table":"notes_local","id":"b")"));
  EXPECT_TRUE(capture.contains(R"("message":"同步行无法读取，跳过","table":"note_topics_local","id":"t")"));
  EXPECT_EQ(db_.local_dirty(kNotes, "a"), 0);
  EXPECT_EQ(db_.local_dirty(kNotes, "b"), 1);
  EXPECT_EQ(db_.local_dirty(kNotes, "c"), 0);
}

// A round cut after any of its statements leaves rows that a fresh round
// brings to the same end state as a round that was never cut.
TEST_F(RoundTest, ARoundCutAfterAnyStatementConverges) {
  struct State {
    std::vector<LocalRecordEnvelope> notes, topics;
    std::optional<std::string> cursor;
    std::vector<StoredRecord> service_notes, service_topics;
    bool operator==(const State&) const = default;
  };
  struct World {
    std::unique_ptr<FeatureDb> db;
    std::shared_ptr<FakeSyncService> service;
    SyncFeature feature;
    SyncDriverConfig config;
  };
  auto make_world = [&] {
    auto db = std::make_unique<FeatureDb>(rt_);
    auto service = std::make_shared<FakeSyncService>(2);
    for (int i = 0; i < 7; ++i) db->edit(kNotes, "n" + std::to_string(i), "mine", 1000 + i);
    db->remove(kNotes, "n3", 2000);
    db->edit(kTopics, "t0", "mine", 1000);
    db->edit(kTopics, "t1", "mine", 1000);
    service->set_verdict("n5", 3, 4);
    service->server_edit(0, "n6", "theirs", 500);  // older than ours
    service->server_edit(0, "x1", "theirs", 900);
    service->server_edit(1, "t1", "theirs", 3000);  // newer than ours
    service->set_pull_page(2);
    SyncDriverConfig config = test_config(db->pool(), clock_);
    config.batch_limit = 3;
    SyncFeature feature = notes_like_feature(FakeSyncService::call(service));
    return World{std::move(db), std::move(service), std::move(feature), std::move(config)};
  };
  auto state_of = [](World& w) {
    return State{w.db->rows(kNotes),        w.db->rows(kTopics),          w.db->meta(kCursorKey),
                 w.service->records(0), w.service->records(1)};
  };

  World reference = make_world();
  int statements = 0;
  reference.config.after_statement = [&](const SyncStep&) -> asio::awaitable<void> {
    ++statements;
    co_return;
  };
  ASSERT_TRUE(async::run_test(rt_, [&] { return run_sync_round(reference.config, reference.feature); }));
  const State expected = state_of(reference);
  ASSERT_GT(statements, 20);
  EXPECT_EQ(expected.notes.size(), 7u);  // n3 is gone, x1 came

  for (int k = 1; k <= statements; ++k) {
    SCOPED_TRACE(k);
    World w = make_world();
    int seen = 0;
    w.config.after_statement = [&](const SyncStep&) -> asio::awaitable<void> {
      if (++seen == k) throw std::runtime_error("cut");
      co_return;
    };
    EXPECT_THROW(async::run_test(rt_, [&] { return run_sync_round(w.config, w.feature); }), std::runtime_error);
    w.config.after_statement = {};
    auto again = async::run_test(rt_, [&] { return run_sync_round(w.config, w.feature); });
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(state_of(w), expected);
  }
}

}  // namespace
}  // namespace sorvane::sync
