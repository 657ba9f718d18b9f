// A service notification as the pages receive it.

#include "feature/notification/view.hpp"

#include <gtest/gtest.h>

namespace sorvane::notification {
namespace {

constexpr std::string_view kActor = "0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(NotificationKinds, NamesAndNumbers) {
  for (std::int32_t type : {0, 4, 25, -1}) EXPECT_EQ(notification_type_name(type), "system") << type;
  EXPECT_EQ(notification_type_name(6), "friend_request");
  EXPECT_EQ(notification_type_name(19), "referral");
  EXPECT_EQ(notification_type_number("community_application_accepted"), 16);
  EXPECT_EQ(notification_type_number("system"), 4);
  for (std::string_view name : {"System", " system", "", "unspecified"}) {
    EXPECT_EQ(notification_type_number(name), kNoNotificationType) << name;
  }
}

TEST(NotificationKinds, ActorIdsInEveryStandardFormNormalise) {
  for (std::string_view text : {" 0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B\t", "0b6bd7e01c2d4e5f8a9b0c1d2e3f4a5b",
                                "{0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b}",
                                "urn:uuid:0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_EQ(normalize_actor_user_id(text), std::string(kActor)) << text;
  }
  EXPECT_EQ(normalize_actor_user_id("not-a-uuid"), std::nullopt);
  EXPECT_EQ(normalize_actor_user_id(""), std::nullopt);
}

v1::NotificationView view_of(std::int32_t type, std::string payload, std::string actor = std::string(kActor)) {
  v1::NotificationView v;
  v.id = "n-1";
  v.type = type;
  v.title = "T";
  v.body = "B";
  v.payload_json = std::move(payload);
  v.actor_user_id = std::move(actor);
  return v;
}

TEST(NotificationItems, TheActorComesFromThePayloadKeysOfTheKind) {
  const std::string from = R"({"from_user_id":")" + std::string(kActor) +
                           R"(","from_display_name":"  Ada  ","from_avatar_version":3})";
  const NotificationActor ada{std::string(kActor), "Ada", 3};
  struct Case {
    std::int32_t type;
    std::string payload;
    std::optional<NotificationActor> actor;
  } cases[] = {
      {6, from, ada},
      {9, from, ada},
      {13, from, std::nullopt},  // feedback replies name nobody
      {8, from, std::nullopt},   // a sale names its buyer
      {8, R"({"buyer_user_id":")" + std::string(kActor) + R"(","buyer_display_name":"Ada","buyer_avatar_version":0})",
       NotificationActor{std::string(kActor), "Ada", 0}},
      {7, R"({"user_id":")" + std::string(kActor) + R"(","display_name":"Ada","avatar_version":2147483647})",
       NotificationActor{std::string(kActor), "Ada", 2147483647}},
      {6, R"({"from_user_id":")" + std::string(kActor) + R"(","from_display_name":"Ada","from_avatar_version":3.0})",
       std::nullopt},
      {6, R"({"from_user_id":")" + std::string(kActor) + R"(","from_display_name":"Ada","from_avatar_version":-1})",
       std::nullopt},
      {6, R"({"from_user_id":")" + std::string(kActor) +
              R"(","from_display_name":"Ada","from_avatar_version":2147483648})",
       std::nullopt},
      {6, R"({"from_user_id":")" + std::string(kActor) + R"(","from_display_name":"   ","from_avatar_version":1})",
       std::nullopt},
      {6, R"({"from_user_id":"0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B","from_display_name":"Ada","from_avatar_version":1})",
       std::nullopt},  // the same id, but not byte for byte
      {6, "[]", std::nullopt},
      {6, "", std::nullopt},
      {6, R"({"from_user_id":)", std::nullopt},
      {6, from + " {}", std::nullopt},
  };
  for (const Case& c : cases) {
    const NotificationItem item = notification_item_from_view(view_of(c.type, c.payload));
    EXPECT_EQ(item.actor, c.actor) << c.type << " " << c.payload;
    EXPECT_EQ(item.payload_json, c.payload) << "kept as received";
    EXPECT_EQ(item.actor_user_id, std::string(kActor));
  }
  EXPECT_EQ(notification_item_from_view(view_of(6, from, "someone")).actor, std::nullopt);
}

TEST(NotificationItems, CreationTimesAndActionStatesAsText) {
  struct Case {
    std::optional<proto::Timestamp> at;
    std::optional<std::string> text;
  } times[] = {
      {std::nullopt, std::nullopt},
      {proto::Timestamp{0, 0}, "1970-01-01T00:00:00+00:00"},
      {proto::Timestamp{0, 500'000'000}, "1970-01-01T00:00:00.500+00:00"},
      {proto::Timestamp{0, 120'000}, "1970-01-01T00:00:00.000120+00:00"},
      {proto::Timestamp{0, 123'456}, "1970-01-01T00:00:00.000123456+00:00"},
      {proto::Timestamp{0, -1}, std::nullopt},
      {proto::Timestamp{59, 1'500'000'000}, "1970-01-01T00:00:60.500+00:00"},
      {proto::Timestamp{58, 1'000'000'000}, std::nullopt},
      {proto::Timestamp{INT64_MAX, 0}, std::nullopt},
  };
  for (const Case& c : times) {
    v1::NotificationView v = view_of(4, "{}");
    v.created_at = c.at;
    EXPECT_EQ(notification_item_from_view(std::move(v)).created_at, c.text) << (c.text ? *c.text : "none");
  }
  const std::pair<std::int32_t, std::string_view> states[] = {
      {0, "unavailable"}, {1, "not_actionable"}, {2, "pending"}, {3, "completed"}, {4, "expired"}, {7, "unavailable"}};
  for (auto [state, text] : states) {
    v1::NotificationView v = view_of(4, "{}");
    v.action_state = state;
    EXPECT_EQ(notification_item_from_view(std::move(v)).action_state, text);
  }
}

TEST(NotificationItems, KeysInTheirOrderWithNullForWhatIsAbsent) {
  v1::NotificationView v = view_of(4, R"({"b":1})", "no uuid");
  v.is_read = true;
  EXPECT_EQ(json::encode(notification_item_from_view(std::move(v))),
            R"({"id":"n-1","actor_user_id":null,"type":"system","title":"T","body":"B","payload_json":"{\"b\":1}",)"
            R"("actor":null,"is_read":true,"created_at":null,"action_state":"unavailable"})");
}

}  // namespace
}  // namespace sorvane::notification
