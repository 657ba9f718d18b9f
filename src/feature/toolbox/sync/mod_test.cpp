// The toolbox's rounds against the service double's SyncToolbox: our
// messages go through the double's own codec.

#include "feature/toolbox/sync/mod.hpp"

#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/timer_config.hpp"
#include "feature/toolbox/session.hpp"
#include "feature/toolbox/testing.hpp"
#include "kernel/sync/driver.hpp"
#include "kernel/text/base64.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;
constexpr std::string_view kMethod = "sorvane.v1.ToolboxService/SyncToolbox";

class ToolboxSyncTest : public ToolboxTest {
 public:
  static void SetUpTestSuite() {
    auto started = test::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    service_ = new test::FakeService(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(service_->reset()); }

  json::Array requests() {
    auto text = service_->requests(kMethod);
    return json::parse(*text)->find("requests")->as_array();
  }
  sync::SyncDriverConfig config() {
    auto c = sync::new_sync_driver_config(*pool_, []() -> boost::asio::awaitable<std::optional<std::string>> {
      co_return std::string("token-1");
    }, token_, clock_);
    c.signals = signals_;
    return c;
  }
  sync::SyncFeature feature() {
    return toolbox_sync_feature(transport_, "device-1", toolbox_changed_hook(shell_, lease_->commit_gate, engine_));
  }
  sync::LoopStep round() {
    sync::SyncBackoff backoff{std::chrono::milliseconds(5000), std::chrono::milliseconds(300'000),
                              std::chrono::milliseconds(5000)};
    return run([&]() -> boost::asio::awaitable<sync::LoopStep> {
      const sync::SyncDriverConfig c = config();
      const sync::SyncFeature f = feature();
      co_return co_await sync::run_round_with_backoff(c, backoff, f);
    });
  }

  inline static test::FakeService* service_ = nullptr;
  async::CancellationToken token_;
  std::shared_ptr<const transport::HttpAuthTransport> transport_ = transport::new_http_auth_transport_unobserved(
      service_ ? service_->base_url() : "", std::chrono::seconds(5), std::chrono::seconds(10));
};

std::string b64(std::string_view s) { return text::encode_base64(s); }

TEST_F(ToolboxSyncTest, ARoundPushesPullsAndTellsThePages) {
  const std::string user(kUser);
  auto todo = run([&] { return toolbox_todo_upsert(slot_, nullptr, user, {std::nullopt, "Buy milk"}); });
  auto gone = run([&] { return toolbox_todo_upsert(slot_, nullptr, user, {std::nullopt, "Old"}); });
  auto reminder = run([&] { return toolbox_reminders_add(slot_, user, {"Water", "Drink"}); });
  ASSERT_TRUE(todo && gone && reminder);
  ASSERT_TRUE(exec_script("UPDATE toolbox_todos_local SET revision = 3, local_dirty = 0 WHERE id = '" + gone->id + "'"));
  ASSERT_TRUE(run([&] { return toolbox_todo_delete(slot_, user, {gone->id}); }));
  SessionRecording r{.pool = *pool_, .cipher = cipher_, .sync = signals_};
  r.input.label = "Deep work";
  auto session = run([&] { return record_pomodoro_session(r); });
  ASSERT_TRUE(session);
  const std::int64_t tomb_edit = row(ToolboxKind::todos, gone->id)->edited_at_ms;

  ASSERT_TRUE(service_->script(
      kMethod, R"([{"message":{"todoStatuses":[{"id":")" + todo->id + R"(","result":1},{"id":")" + gone->id +
                   R"(","result":2}],"reminderStatuses":[{"id":")" + reminder->id +
                   R"(","result":3,"rejectReason":"TOOLBOX_REJECTION_REASON_QUOTA_EXCEEDED"}],)"
                   R"("sessionStatuses":[{"id":")" + session->session_id + R"(","result":1}],)"
                   R"("todoUpdates":[{"id":"n9","revision":"7","editedAtMs":"5000","payload":{"ciphertext":")" +
                   b64("sealed") + R"(","nonce":")" + b64("nonce-12byte") + R"(","dekVersion":1}}],)"
                   R"("nextRevision":"7"}}])"));
  EXPECT_EQ(round(), sync::LoopStep::go_on);

  const json::Array sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const json::Value& request = *sent[0].find("request");
  EXPECT_EQ(request.find("deviceId")->as_string(), "device-1");
  const json::Value& sessions = *request.find("sessionChanges");
  ASSERT_EQ(sessions.as_array().size(), 1u);
  EXPECT_EQ(sessions.as_array()[0].find("id")->as_string(), session->session_id);
  EXPECT_EQ(sessions.as_array()[0].find("payload")->find("aadHint")->as_string(), "sorvane:v1:toolbox_sessions.payload");
  bool tombstone_pushed = false;
  for (const json::Value& change : request.find("todoChanges")->as_array()) {
    if (change.find("id")->as_string() != gone->id) continue;
    tombstone_pushed = change.find("deleted") && change.find("deleted")->as_bool() && !change.find("payload") &&
                       change.find("editedAtMs")->as_string() == std::to_string(tomb_edit);
  }
  EXPECT_TRUE(tombstone_pushed);
  EXPECT_EQ(request.find("reminderChanges")->as_array()[0].find("payload")->find("aadHint")->as_string(),
            "sorvane:v1:toolbox_reminders.payload");

  EXPECT_EQ(row(ToolboxKind::todos, todo->id)->local_dirty, 0);
  EXPECT_FALSE(row(ToolboxKind::todos, gone->id));
  EXPECT_EQ(row(ToolboxKind::reminders, reminder->id)->local_dirty, 2);
  EXPECT_EQ(row(ToolboxKind::reminders, reminder->id)->reject_reason, "TOOLBOX_REJECTION_REASON_QUOTA_EXCEEDED");
  EXPECT_EQ(row(ToolboxKind::sessions, session->session_id)->local_dirty, 0);
  EXPECT_EQ(row(ToolboxKind::todos, "n9")->revision, 7);
  EXPECT_EQ(*run([&] { return get_meta_value(*pool_, kPullRevisionKey); }).value(), "7");
  EXPECT_EQ(events_.of("toolbox:changed"), std::vector<std::string>{R"({"rejected":1})"});
  EXPECT_TRUE(engine_->change_signal().take_permit());
}

TEST_F(ToolboxSyncTest, ALostRevisionRestartsThePullOnce) {
  ASSERT_TRUE(run([&] { return set_meta_value(*pool_, kPullRevisionKey, "9"); }));
  ASSERT_TRUE(service_->script(kMethod, R"([
    {"error":{"code":"out_of_range","message":"gone"},"headers":{"Sorvane-Auth-Reason":"toolbox_revision_out_of_range"}},
    {"message":{"nextRevision":"2"}}])"));
  EXPECT_EQ(round(), sync::LoopStep::go_on);
  const json::Array sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("request")->find("sinceRevision")->as_string(), "9");
  EXPECT_FALSE(sent[1].find("request")->find("sinceRevision"));
  EXPECT_TRUE(events_.of("toolbox:changed").empty()) << "nothing local changed";
}

TEST_F(ToolboxSyncTest, AFailedRoundIsLoggedAndAnEndedSessionHearsNothing) {
  ASSERT_TRUE(service_->script(kMethod, R"([{"error":{"code":"unavailable","message":"down"}}])"));
  token_.cancel();  // the back-off ends at once
  EXPECT_EQ(round(), sync::LoopStep::stop);
  EXPECT_EQ(logged("toolbox sync 一轮失败，进入退避"), 1u);

  sign_out();
  toolbox_changed_hook(shell_, lease_->commit_gate, engine_)(3);
  EXPECT_TRUE(events_.of("toolbox:changed").empty());
  EXPECT_FALSE(engine_->change_signal().take_permit());
}

TEST(ToolboxVerdicts, ReasonsAndResults) {
  auto v = [](std::int32_t result, std::int32_t reason) {
    return classify_toolbox_change_statuses({sync::SyncStatus{"x", result, reason}})[0];
  };
  EXPECT_EQ(v(1, 0).kind, sync::Verdict::Kind::accepted);
  EXPECT_EQ(v(2, 0).kind, sync::Verdict::Kind::accepted);
  EXPECT_EQ(v(3, 5).kind, sync::Verdict::Kind::keep_dirty);
  EXPECT_EQ(v(3, 9).reason, "TOOLBOX_REJECTION_REASON_UNSPECIFIED");
  EXPECT_EQ(v(3, 1).reason, "TOOLBOX_REJECTION_REASON_PAYLOAD_TOO_LARGE");
  EXPECT_EQ(v(0, 0).kind, sync::Verdict::Kind::keep_dirty);
  EXPECT_EQ(v(4, 0).kind, sync::Verdict::Kind::keep_dirty);
}

}  // namespace
}  // namespace sorvane::toolbox
