// The round with notes-shaped hooks against the service double's SyncNotes:
// our messages go through the double's own codec, so a mapping fault of ours
// shows up here rather than cancelling out.

#include <gtest/gtest.h>

#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/sync/messages.hpp"
#include "kernel/sync/round.hpp"
#include "kernel/sync/test_support.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/notes_service.pb.hpp"

namespace sorvane::sync {
namespace {

namespace asio = boost::asio;
using namespace testing;
using Call = v1::NotesService::SyncNotes;

constexpr std::string_view kMethod = "sorvane.v1.NotesService/SyncNotes";
constexpr std::string_view kDeviceId = "0190f3a2-7b1c-7def-8a00-1234567890ab";

asio::awaitable<std::expected<SyncReply, transport::TransportError>> sync_notes(
    std::shared_ptr<const transport::HttpAuthTransport> transport, SyncRequest request, std::string token) {
  v1::SyncNotesRequest m;
  m.device_id = std::string(kDeviceId);
  m.since_revision = request.since;
  m.note_changes = client_changes_of<v1::ClientChange>(request.pages[0]);
  m.topic_changes = client_changes_of<v1::ClientChange>(request.pages[1]);
  auto reply = co_await transport::unary_call<Call>(std::move(transport), m, token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  SyncReply out;
  out.statuses = {statuses_of(std::move(reply->note_statuses)), statuses_of(std::move(reply->topic_statuses))};
  out.changes = {server_changes_of(std::move(reply->note_updates)), server_changes_of(std::move(reply->topic_updates))};
  out.has_more = reply->has_more;
  out.next_revision = reply->next_revision;
  co_return out;
}

std::string b64(std::string_view s) { return text::encode_base64(s); }

// JSON text with its keys in one order, for comparing.
std::string canonical(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? json::to_text(*v) : std::string();
}

class NotesOnTheDoubleTest : public transport::testing::ServiceTest {
 protected:
  FeatureDb db_{rt_};
  std::shared_ptr<const transport::HttpAuthTransport> transport_ = transport::new_http_auth_transport_unobserved(
      service().base_url(), std::chrono::seconds(5), std::chrono::seconds(10));
  SyncFeature feature_ = notes_like_feature(
      [t = transport_](const SyncRequest& request, const std::string& token) { return sync_notes(t, request, token); });
  SyncDriverConfig config_ = test_config(db_.pool(), std::make_shared<async::ManualClock>());
};

TEST_F(NotesOnTheDoubleTest, ARoundGoesThroughSyncNotes) {
  db_.edit(kNotes, "n1", "n1", 1000);
  db_.edit(kNotes, "n2", "n2", 1000);
  db_.remove(kNotes, "n2", 1200);
  db_.edit(kTopics, "t1", "t1", 1100);
  db_.set_meta(kCursorKey, "3");
  // The service has lost revision 3 once, then takes the page.
  script(kMethod, R"([
    {"error": {"code": "out_of_range", "message": "revision gone"},
     "headers": {"Sorvane-Auth-Reason": "notes_revision_out_of_range"}},
    {"message": {
      "noteStatuses": [{"id": "n1", "result": 1}, {"id": "n2", "result": 2}],
      "topicStatuses": [{"id": "t1", "result": 3, "rejectReason": "NOTE_REJECTION_REASON_QUOTA_EXCEEDED"}],
      "noteUpdates": [{"id": "n9", "revision": "7", "editedAtMs": "5000",
                       "payload": {"ciphertext": ")" + b64("sealed:n9") + R"(", "nonce": ")" + b64("nonce-12byte") +
                               R"(", "dekVersion": 1, "aadHint": "ignored"}}],
      "nextRevision": "7"}}
  ])");

  auto report = async::run_test(rt_, [&] { return run_sync_round(config_, feature_); });
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->cursor_reset);
  EXPECT_TRUE(report->changed);
  EXPECT_EQ(report->rejected, 1u);

  auto requests = recorded(kMethod);
  ASSERT_EQ(requests.size(), 2u);
  const std::string note = R"({"id": "n1", "editedAtMs": "1000", "payload": {"ciphertext": ")" + b64("sealed:n1") +
                           R"(", "nonce": ")" + b64("nonce-12byte") +
                           R"(", "dekVersion": 1, "aadHint": "sorvane:v1:notes.payload"}})";
  const std::string topic = R"({"id": "t1", "editedAtMs": "1100", "payload": {"ciphertext": ")" + b64("sealed:t1") +
                            R"(", "nonce": ")" + b64("nonce-12byte") +
                            R"(", "dekVersion": 1, "aadHint": "sorvane:v1:note_topics.payload"}})";
  const std::string changes = R"("noteChanges": [)" + note + R"(, {"id": "n2", "editedAtMs": "1200", "deleted": true}],
                                 "topicChanges": [)" + topic + "]";
  EXPECT_EQ(json::to_text(*requests[0].find("request")),
            canonical(R"({"deviceId": ")" + std::string(kDeviceId) + R"(", "sinceRevision": "3", )" + changes + "}"));
  // After the reset the same page goes again, pulling from the start.
  EXPECT_EQ(json::to_text(*requests[1].find("request")),
            canonical(R"({"deviceId": ")" + std::string(kDeviceId) + R"(", )" + changes + "}"));
  EXPECT_EQ(requests[1].find("headers")->find("authorization")->as_string(), "Bearer token-1");

  EXPECT_EQ(db_.row(kNotes, "n1")->local_dirty, 0);
  EXPECT_FALSE(db_.row(kNotes, "n2"));
  const auto t1 = db_.row(kTopics, "t1");
  EXPECT_EQ(t1->local_dirty, 2);
  EXPECT_EQ(t1->reject_reason, "NOTE_REJECTION_REASON_QUOTA_EXCEEDED");
  const LocalRecordEnvelope n9{"n9", 7, 5000, false, bytes("sealed:n9"), bytes("nonce-12byte"), 1, 0, std::nullopt};
  EXPECT_EQ(db_.row(kNotes, "n9"), n9);
  EXPECT_EQ(db_.meta(kCursorKey), "7");
}

}  // namespace
}  // namespace sorvane::sync
