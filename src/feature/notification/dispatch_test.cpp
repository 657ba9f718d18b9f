// What each frame of the user stream becomes on the pages.

#include "feature/notification/dispatch.hpp"

#include <gtest/gtest.h>

#include "feature/notification/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::notification {
namespace {

using namespace testing;
using lifecycle_testing::logged;
using Events = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kActor = "0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

class DispatchTest : public ::testing::Test {
 protected:
  Events dispatch(std::optional<std::uint64_t> id, std::string_view event, std::string_view data) {
    auto value = json::parse(data);
    EXPECT_TRUE(value) << data;
    const std::size_t before = events_.all().size();
    dispatch_user_sse_frame(StreamEmitter{&app_, lease_.commit_gate}, hooks_, envelope_, id, event, std::move(*value));
    Events all = events_.all();
    return Events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  static std::string envelope(std::string_view data, std::string_view event, std::string_view id) {
    return R"({"data":)" + std::string(data) + R"(,"event":")" + std::string(event) + R"(","id":)" + std::string(id) +
           R"(,"session_user_id":")" + std::string(kUser) + R"("})";
  }

  async::Runtime rt_{{.workers = 1}};
  logging::LogCapture capture_;
  RecordedEvents events_;
  platform::Shell app_{events_, rt_.executor()};
  session::AuthSessionLeaseRegistry leases_{session::AuthLifecycleWord()};
  session::RuntimeLease lease_ = signed_in_lease(leases_, app_);
  // One for every frame of a test, as a stream keeps it: nothing of a frame
  // stays in it for the next.
  FrameEnvelope envelope_{kUser};
  int bundle_wakeups_ = 0;
  UserStreamHooks hooks_{
      // Stands for the room feature's payload: valid when the data names a room.
      [](std::string_view session_user_id, const json::Value& data) -> std::optional<json::Value> {
        if (!data.find("room_id")) return std::nullopt;
        json::Object o;
        o.insert_or_assign("session_user_id", json::Value(session_user_id));
        o.insert_or_assign("room_id", *data.find("room_id"));
        if (const json::Value* kind = data.find("kind")) o.insert_or_assign("kind", *kind);
        return json::Value(std::move(o));
      },
      [this] { ++bundle_wakeups_; }};
};

TEST_F(DispatchTest, EveryFrameButADiagnosticRequestReachesThePagesInItsEnvelope) {
  EXPECT_EQ(dispatch(5, "gap", R"({"max_id":9})"), (Events{{"notification:event", envelope(R"({"max_id":9})", "gap", "5")}}));
  EXPECT_EQ(dispatch(std::nullopt, "", "{}"), (Events{{"notification:event", envelope("{}", "", "null")}}));
  EXPECT_EQ(dispatch(1, "diagnostic_bundle_requested", "{}"), Events{});
  EXPECT_EQ(bundle_wakeups_, 1);

  const std::string grants = R"([{"amount":5,"id":"g"}])";
  EXPECT_EQ(dispatch(2, "reward_granted", R"({"grants":)" + grants + "}"),
            (Events{{"reward:granted", R"({"grants":)" + grants + R"(,"user_id":")" + std::string(kUser) + R"("})"},
                    {"notification:event", envelope(R"({"grants":)" + grants + "}", "reward_granted", "2")}}));
  EXPECT_EQ(dispatch(3, "reward_granted", R"({"grants":[]})").front().second,
            R"({"grants":[],"user_id":")" + std::string(kUser) + R"("})");
  EXPECT_EQ(dispatch(3, "reward_granted", R"({"grants":{}})").size(), 1u);
  EXPECT_EQ(dispatch(3, "Reward_Granted", R"({"grants":[]})").size(), 1u) << "names match exactly";

  const std::string upper = "0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B";
  EXPECT_EQ(dispatch(4, "avatar_changed", R"({"user_id":")" + upper + R"(","avatar_version":2147483647})").front(),
            (std::pair<std::string, std::string>{"avatar:changed", R"({"avatar_version":2147483647,"session_user_id":")" +
                                                                       std::string(kUser) + R"(","user_id":")" + upper +
                                                                       R"("})"}));
  for (std::string_view bad : {R"({"user_id":"x","avatar_version":1})", R"({"avatar_version":1})",
                               R"({"user_id":"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b","avatar_version":0})",
                               R"({"user_id":"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b","avatar_version":2147483648})",
                               R"({"user_id":"0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b","avatar_version":1.0})", "[]"}) {
    EXPECT_EQ(dispatch(4, "avatar_changed", bad).size(), 1u) << bad;
  }
}

TEST_F(DispatchTest, NotificationsNamingAPersonAreCutToTheirId) {
  struct Case {
    std::string data;
    std::string marked;
  } cases[] = {
      {R"({"id":"n1","type":"user_liked","title":"t"})", R"({"actor_backed":true,"id":"n1"})"},
      {R"({"id":"n2","type":"system","actor_backed":false,"title":"t"})",
       R"({"actor_backed":false,"id":"n2","title":"t","type":"system"})"},
      {R"({"type":"friend_request","actor_backed":false})", R"({"actor_backed":true,"id":""})"},
      {R"({"id":7,"actor_backed":true})", R"({"actor_backed":true,"id":""})"},
      {R"({"id":"n3","actor_user_id":"  )" + std::string(kActor) + R"( "})", R"({"actor_backed":true,"id":"n3"})"},
      {R"({"id":"n4","actor_user_id":"nobody","type":"user_begged","actor_backed":"yes"})",
       R"({"actor_backed":false,"actor_user_id":"nobody","id":"n4","type":"user_begged"})"},
      {R"({"type":"User_Liked"})", R"({"actor_backed":false,"type":"User_Liked"})"},
      {"{}", R"({"actor_backed":false})"},
      {"[1]", "[1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dispatch(1, "notification", c.data), (Events{{"notification:event", envelope(c.marked, "notification", "1")}}))
        << c.data;
  }
}

TEST_F(DispatchTest, RoomInteractionsGoOutFirstAndEveryStageIsLogged) {
  EXPECT_EQ(dispatch(1, "room_interaction", R"({"room_id":"r","kind":"nudge"})"),
            (Events{{"room-interaction:event", R"({"kind":"nudge","room_id":"r","session_user_id":")" + std::string(kUser) + R"("})"},
                    {"notification:event", envelope(R"({"kind":"nudge","room_id":"r"})", "room_interaction", "1")}}));
  EXPECT_EQ(dispatch(2, "room_interaction", R"({"kind":"custom_text"})").size(), 1u);
  std::vector<std::string> stages;
  for (const std::string& line : logged(capture_, "room interaction client delivery stage")) {
    stages.push_back(line.substr(line.find("\"operation\"")));
  }
  EXPECT_EQ(stages, (std::vector<std::string>{
                        R"("operation":"room_interaction.normalized","outcome":"success","error_code":"","interaction_kind":"nudge")",
                        R"("operation":"room_interaction.app_emit","outcome":"success","error_code":"","interaction_kind":"nudge")",
                        R"("operation":"room_interaction.normalized","outcome":"rejected","error_code":"invalid_payload","interaction_kind":"unknown")"}));
}

TEST_F(DispatchTest, AnEndedSessionsEventsAreRefusedAndCounted) {
  const std::uint64_t before = user_stream_rejected_total();
  leases_.begin_session_transition();  // signed out, then in as someone else
  session::RuntimeLease other = signed_in_lease(leases_, app_, kOtherUser);
  EXPECT_EQ(dispatch(1, "room_interaction", R"({"room_id":"r","kind":"reaction"})"), Events{});
  EXPECT_EQ(dispatch(2, "reward_granted", R"({"grants":[]})"), Events{});
  EXPECT_EQ(user_stream_rejected_total(), before + 4);
  const auto refused = logged(capture_, "user SSE app event rejected by stale session gate");
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_EQ(refused[0], R"("message":"user SSE app event rejected by stale session gate","component":"realtime",)"
                        R"("operation":"user_sse.emit","outcome":"rejected","error_code":"stale_session",)"
                        R"("event_name":"room-interaction:event","rejected_total":)" +
                            std::to_string(before + 1));
  EXPECT_NE(refused[2].find(R"("event_name":"reward:granted")"), std::string::npos);
  EXPECT_FALSE(logged(capture_, "room interaction client delivery stage").back().find(R"("outcome":"rejected","error_code":"stale_session")") ==
               std::string::npos);
}

}  // namespace
}  // namespace sorvane::notification
