// The notes on the sync round against the service double (whose own codec
// reads our requests), and the sign-in step that starts "notes.sync".

#include <gtest/gtest.h>

#include "app/supervise/session_tasks.hpp"
#include "app/supervise/testing.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/notes/register.hpp"
#include "feature/notes/step.hpp"
#include "feature/notes/sync.hpp"
#include "feature/notes/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/sync/round.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notes {
namespace {

using boost::asio::awaitable;
using namespace testing;

constexpr std::string_view kSyncNotes = "sorvane.v1.NotesService/SyncNotes";
const ids::Uuid kDevice = ids::Uuid::parse("0190f3a2-7b1c-7def-8a00-1234567890ab").value();

std::string b64(const std::vector<std::uint8_t>& bytes) {
  return text::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class NotesSyncTest : public NotesFixtureOn<transport::testing::ServiceTest> {
 protected:
  std::shared_ptr<const transport::HttpAuthTransport> service_transport_ = transport::new_http_auth_transport_unobserved(
      service().base_url(), std::chrono::seconds(5), std::chrono::seconds(10));

  sync::SyncDriverConfig config(std::optional<std::string> token = "token-1") {
    auto c = sync::new_sync_driver_config(
        pool_, [token]() -> awaitable<std::optional<std::string>> { co_return token; }, async::CancellationToken(),
        clock_);
    c.jitter = [](std::uint64_t) { return std::uint64_t{0}; };
    return c;
  }
  std::expected<sync::SyncRoundReport, sync::SyncRoundError> round() {
    const auto c = config();
    const auto feature = notes_sync_feature({service_transport_, kDevice, {}});
    return run([&] { return sync::run_sync_round(c, feature); });
  }
};

TEST_F(NotesSyncTest, ARoundPushesSealedRowsWithTheirLabelsAndAppliesTheVerdicts) {
  auto note = call([&] { return notes_upsert(slot_, {std::nullopt, "t", "b", "", 0, 0}); });
  auto topic = call([&] { return topics_upsert(slot_, nullptr, {std::nullopt, "n", "#000000", 0}); });
  ASSERT_TRUE(note && topic);
  sql("INSERT INTO meta (key, value) VALUES ('notes_pull_revision', '3')");
  script(kSyncNotes, R"([
    {"error": {"code": "out_of_range", "message": "gone"}, "headers": {"Sorvane-Auth-Reason": "notes_revision_out_of_range"}},
    {"message": {"noteStatuses": [{"id": ")" + note->id + R"(", "result": 1}],
                 "topicStatuses": [{"id": ")" + topic->id + R"(", "result": 3, "rejectReason": 3}],
                 "nextRevision": "7"}}])");

  auto report = round();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->cursor_reset);
  EXPECT_EQ(report->rejected, 1u);

  const json::Array requests = recorded(kSyncNotes);
  ASSERT_EQ(requests.size(), 2u);
  const auto stored = row(NotesTable::notes, note->id);
  const json::Value& first = *requests[0].find("request");
  EXPECT_EQ(first.find("deviceId")->as_string(), kDevice.to_string());
  EXPECT_EQ(first.find("sinceRevision")->as_string(), "3");
  EXPECT_EQ(requests[1].find("request")->find("sinceRevision"), nullptr) << "the pull starts again from 0";
  const json::Value& pushed = first.find("noteChanges")->as_array()[0];
  EXPECT_EQ(pushed.find("id")->as_string(), note->id);
  EXPECT_EQ(pushed.find("payload")->find("aadHint")->as_string(), encryption::kNotePayloadLabel);
  EXPECT_EQ(pushed.find("payload")->find("ciphertext")->as_string(), b64(*stored->payload_ciphertext));
  EXPECT_EQ(first.find("topicChanges")->as_array()[0].find("payload")->find("aadHint")->as_string(),
            encryption::kNoteTopicPayloadLabel);

  EXPECT_EQ(row(NotesTable::notes, note->id)->local_dirty, 0);
  const auto rejected = row(NotesTable::topics, topic->id);
  EXPECT_EQ(rejected->local_dirty, 2);
  EXPECT_EQ(rejected->reject_reason, "NOTE_REJECTION_REASON_QUOTA_EXCEEDED");
}

TEST_F(NotesSyncTest, AReplyOverItsBudgetFailsTheRoundAsACodecError) {
  auto note = call([&] { return notes_upsert(slot_, {std::nullopt, "t", "b", "", 0, 0}); });
  ASSERT_TRUE(note);
  script(kSyncNotes, R"({"oversized": {"bytes": 67108865}})");
  auto report = round();
  ASSERT_FALSE(report);
  const auto* error = std::get_if<transport::TransportError>(&report.error().cause);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(error->codec(), nullptr) << report.error().text();
  EXPECT_EQ(error->codec()->text, "response violates bounded read contract") << "refused before it is read";
  EXPECT_EQ(row(NotesTable::notes, note->id)->local_dirty, 1);
}

// The step on a session of its own: a shell, a lease and the session's
// spawn inputs.
class NotesStepTest : public NotesSyncTest {
 protected:
  void SetUp() override {
    NotesSyncTest::SetUp();
    registry::FeatureRegistry features;
    features.add("notes", &register_notes);
    ASSERT_TRUE(features.register_states(app_.states(), {}, 39, 41));
    lease_ = lifecycle_testing::signed_in_lease(leases_, app_, kAccount.to_string());
  }
  void TearDown() override {
    if (lease_) lease_->cancel.cancel();
    run([&]() -> awaitable<void> {
      if (auto runtime = co_await app_.states().try_get<NotesRuntimeSlot>()->take()) {
        for (auto& t : runtime->tasks) co_await t.wait();
      }
    });
    NotesSyncTest::TearDown();
  }

  NotesStepInputs inputs(const session::RuntimeLease& lease) {
    auto session = std::make_shared<supervise::SessionInputs>(
        supervise::SessionInputs{.lease = lease, .device_id = kDevice, .clock = clock_});
    return NotesStepInputs{
        {app_.executor(), session, app_.states().try_get<registry::FeatureSteps>()},
        pool_,
        keys_,
        service_transport_,
        []() -> awaitable<std::optional<std::string>> { co_return "token-1"; }};
  }
  std::expected<void, std::string> step(const session::RuntimeLease& lease) {
    return run([&] { return run_notes_step(lease, inputs(lease)); });
  }
  template <class T>
  std::shared_ptr<T> state() {
    return app_.states().template try_get<T>();
  }

  lifecycle_testing::RecordedEvents events_;
  platform::Shell app_{events_, rt_.executor()};
  session::AuthSessionLeaseRegistry leases_{session::AuthLifecycleWord()};
  std::optional<session::RuntimeLease> lease_;
};

TEST_F(NotesStepTest, PublishesTheContextAndStartsNotesSyncWhichEmitsNotesChanged) {
  state<NotesActiveFlag>()->value->store(true);
  const auto sealed = seal(R"({"id":"n9","title":"from elsewhere"})", encryption::kNotePayloadLabel);
  script(kSyncNotes, R"({"message": {"noteUpdates": [{"id": "n9", "revision": "7", "editedAtMs": "5000",
      "payload": {"ciphertext": ")" + b64(sealed.ciphertext) + R"(", "nonce": ")" + b64(sealed.nonce) +
                         R"(", "dekVersion": 1}}], "nextRevision": "7"}})");
  ASSERT_TRUE(step(*lease_));

  // The first round runs at once and its change reaches the pages.
  ASSERT_TRUE(events_.wait_for("notes:changed", 1));
  EXPECT_EQ(events_.all(), (std::vector<std::pair<std::string, std::string>>{{"notes:changed", "null"}}));
  EXPECT_EQ(recorded(kSyncNotes)[0].find("request")->find("deviceId")->as_string(), kDevice.to_string());
  auto ctx = run([&] { return state<NotesStateSlot>()->get(); });
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->signals->is_active()) << "primed from the flag";
  auto listed = call([&] { return notes_list(state<NotesStateSlot>(), nullptr); });
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().title, "from elsewhere");
  auto runtime = run([&] { return state<NotesRuntimeSlot>()->get(); });
  ASSERT_TRUE(runtime);
  ASSERT_EQ(runtime->tasks.size(), 1u);
  EXPECT_EQ(runtime->tasks[0].name(), "notes.sync");
}

TEST_F(NotesStepTest, AStaleSessionPublishesNothingAndABrokenSchemaLeavesTheSlotEmpty) {
  const session::RuntimeLease stale = *lease_;
  lease_ = lifecycle_testing::signed_in_lease(leases_, app_, kAccount.to_string());
  EXPECT_EQ(step(stale).error(), kStaleNotesPublication);
  EXPECT_FALSE(run([&] { return state<NotesStateSlot>()->get(); }));
  EXPECT_FALSE(run([&] { return state<NotesRuntimeSlot>()->get(); }));

  sql("DROP INDEX idx_notes_local_dirty");
  sql("ALTER TABLE notes_local RENAME TO notes_kept");
  sql("CREATE VIEW notes_local AS SELECT * FROM notes_kept");  // cannot be indexed
  EXPECT_TRUE(step(*lease_));
  EXPECT_FALSE(run([&] { return state<NotesStateSlot>()->get(); }));
  EXPECT_FALSE(run([&] { return state<NotesRuntimeSlot>()->get(); }));
  EXPECT_TRUE(recorded(kSyncNotes).empty());
}

}  // namespace
}  // namespace sorvane::notes
