// The notification centre's commands against the service double.

#include "feature/notification/commands.hpp"

#include <gtest/gtest.h>

#include "feature/notification/testing.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/args.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::notification {
namespace {

using boost::asio::awaitable;
using namespace testing;

constexpr std::string_view kList = "sorvane.v1.NotificationService/ListNotifications";
constexpr std::string_view kMarkRead = "sorvane.v1.NotificationService/MarkRead";
constexpr std::string_view kUnread = "sorvane.v1.NotificationService/GetUnreadCount";
constexpr std::string_view kMarkAll = "sorvane.v1.NotificationService/MarkAllRead";

template <class T>
std::string outcome(const std::expected<T, cmd_ctx::CmdError>& r) {
  if (!r) return json::to_text(cmd_ctx::to_value(r.error()));
  return json::encode(*r);
}

class NotifCommandsTest : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    publish(tokens_);
  }
  void publish(std::shared_ptr<NotifTokenSource> tokens) {
    async::run_test(rt_, [&]() -> awaitable<void> {
      co_await slot_->publish(context_of(lease_, transport_, std::move(tokens)));
    });
  }
  template <class F>
  auto call(F f) {
    return async::run_test(rt_, std::move(f));
  }
  std::string list(std::string_view args_json) {
    auto args = json::from_value<ListNotificationsArgs>(json::parse(args_json).value());
    EXPECT_TRUE(args) << args_json;
    return outcome(call([&] { return notif_list(slot_, *args); }));
  }

  RecordedEvents events_;
  platform::Shell app_{events_, rt_.executor()};
  session::AuthSessionLeaseRegistry leases_{session::AuthLifecycleWord()};
  session::RuntimeLease lease_ = signed_in_lease(leases_, app_);
  std::shared_ptr<const transport::HttpAuthTransport> transport_ =
      transport::new_http_auth_transport_unobserved(service().base_url(), std::chrono::seconds(5), std::chrono::seconds(10));
  std::shared_ptr<ScriptedTokens> tokens_ = std::make_shared<ScriptedTokens>();
  std::shared_ptr<NotifCmdContextSlot> slot_ = std::make_shared<NotifCmdContextSlot>();
};

TEST_F(NotifCommandsTest, ListSendsTheFilterAndConvertsThePage) {
  script(kList, R"([{"message": {}},
    {"message": {"notifications": [{"id": "n1", "type": "NOTIFICATION_TYPE_FRIEND_REQUEST", "title": "Hi",
       "actorUserId": "0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B", "isRead": true, "createdAt": "1970-01-01T00:00:00.5Z",
       "actionState": "NOTIFICATION_ACTION_STATE_PENDING",
       "payloadJson": "{\"from_user_id\":\"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b\",\"from_display_name\":\"Ada\",\"from_avatar_version\":3}"}],
     "nextPageToken": "p2", "unreadCount": 4}}])");
  EXPECT_EQ(list("{}"), R"({"notifications":[],"next_page_token":"","unread_count":0})");
  EXPECT_EQ(list(R"({"page_size": -5, "page_token": "p1", "unread_only": true, "types": ["friend_request", "room_invite", "system", "system"]})"),
            R"({"notifications":[{"id":"n1","actor_user_id":"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b",)"
            R"("type":"friend_request","title":"Hi","body":"",)"
            R"("payload_json":"{\"from_user_id\":\"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b\",\"from_display_name\":\"Ada\",\"from_avatar_version\":3}",)"
            R"("actor":{"user_id":"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b","display_name":"Ada","avatar_version":3},)"
            R"("is_read":true,"created_at":"1970-01-01T00:00:00.500+00:00","action_state":"pending"}],)"
            R"("next_page_token":"p2","unread_count":4})");
  const json::Array sent = recorded(kList);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::to_text(*sent[0].find("request")), "{}") << "an empty request";
  EXPECT_EQ(json::to_text(*sent[1].find("request")),
            R"({"pageSize":-5,"pageToken":"p1","types":["NOTIFICATION_TYPE_FRIEND_REQUEST","NOTIFICATION_TYPE_ROOM_INVITE",)"
            R"("NOTIFICATION_TYPE_SYSTEM","NOTIFICATION_TYPE_SYSTEM"],"unreadOnly":true})");
  EXPECT_EQ(sent[1].find("headers")->find("authorization")->as_string(), "Bearer token-1");

  for (std::string_view bad : {"System", " system", "unknown"}) {
    EXPECT_EQ(list(R"({"types": ["system", ")" + std::string(bad) + R"("]})"),
              R"({"code":"invalid_argument","message":"unsupported notification type: )" + std::string(bad) +
                  R"(","reason":"invalid_notification_type"})");
  }
  EXPECT_EQ(recorded(kList).size(), 2u) << "nothing sent for a bad filter";
}

TEST_F(NotifCommandsTest, TheArgumentFormsRefuseWhatTheyMust) {
  const json::Value args = *json::parse(R"({
    "null_unread": {"args": {"unread_only": null}},
    "wide_size": {"args": {"page_size": 4294967296}},
    "null_types": {"args": {"types": null}},
    "number_type": {"args": {"types": [1]}},
    "nulls": {"args": {"page_size": null, "page_token": null}},
    "array": {"args": [5]},
    "no_id": {"args": {}}})");
  for (std::string_view refused : {"null_unread", "wide_size", "null_types", "number_type"}) {
    EXPECT_FALSE(json::read_arg<ListNotificationsArgs>(args.find(refused), "notif_list", "args")) << refused;
  }
  auto nulls = json::read_arg<ListNotificationsArgs>(args.find("nulls"), "notif_list", "args");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->page_size || nulls->page_token);
  auto array = json::read_arg<ListNotificationsArgs>(args.find("array"), "notif_list", "args");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->page_size, 5);
  EXPECT_FALSE(json::read_arg<MarkReadArgs>(args.find("no_id"), "notif_mark_read", "args"));
}

TEST_F(NotifCommandsTest, CountsAnswerBareNumbers) {
  script(kMarkRead, R"({"message": {"unreadCount": 4}})");
  script(kUnread, R"([{"body_base64": ""}, {"message": {"unreadCount": -3}}, {"body_base64": "CgE="}])");
  script(kMarkAll, R"({"message": {"unreadCount": 0}})");
  EXPECT_EQ(outcome(call([&] { return notif_mark_read(slot_, {""}); })), "4");
  EXPECT_EQ(json::to_text(*recorded(kMarkRead)[0].find("request")), "{}") << "an empty id is sent as given";
  EXPECT_EQ(outcome(call([&] { return notif_unread_count(slot_); })), "0") << "an empty body";
  EXPECT_EQ(outcome(call([&] { return notif_unread_count(slot_); })), "-3");
  const std::string undecodable = outcome(call([&] { return notif_unread_count(slot_); }));
  EXPECT_TRUE(undecodable.starts_with(R"({"code":"internal","message":"编解码：)")) << undecodable;
  EXPECT_TRUE(undecodable.ends_with(R"(","reason":"codec"})")) << undecodable;
  EXPECT_EQ(outcome(call([&] { return notif_mark_all_read(slot_); })), "0");
  EXPECT_EQ(recorded(kMarkAll)[0].find("body_base64")->as_string(), "") << "an empty request body";
}

TEST_F(NotifCommandsTest, FailuresBecomeCmdErrors) {
  const std::string budget = R"({"code":"internal","message":"编解码：response violates bounded read contract","reason":"codec"})";
  script(kList, R"({"oversized": {"bytes": 8388609}})");
  EXPECT_EQ(list("{}"), budget);
  script(kUnread, R"({"oversized": {"bytes": 65537}})");
  EXPECT_EQ(outcome(call([&] { return notif_unread_count(slot_); })), budget);
  script(kMarkAll, R"({"error": {"code": "not_found", "message": "gone"}})");
  EXPECT_EQ(outcome(call([&] { return notif_mark_all_read(slot_); })),
            R"({"code":"unknown","message":"gone","reason":null})");

  publish(std::make_shared<ScriptedTokens>(std::vector<std::expected<std::string, std::string>>{
      std::unexpected(std::string("未登录"))}));
  EXPECT_EQ(outcome(call([&] { return notif_unread_count(slot_); })),
            R"({"code":"unauthenticated","message":"未登录","reason":null})");

  async::run_test(rt_, [&]() -> awaitable<void> { co_await slot_->clear(); });
  const std::string not_ready =
      R"({"code":"not_ready","message":"notification feature 未就绪（未登录或 NotifState 未注入）","reason":null})";
  EXPECT_EQ(list(R"({"types": ["Bad"]})"), not_ready) << "the slot is looked at first";
  EXPECT_EQ(outcome(call([&] { return notif_mark_read(slot_, {"n"}); })), not_ready);
  EXPECT_EQ(outcome(call([&] { return notif_mark_all_read(slot_); })), not_ready);
  EXPECT_EQ(recorded(kMarkRead).size(), 0u);
}

}  // namespace
}  // namespace sorvane::notification
