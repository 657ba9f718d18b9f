// What a sign-in hands to its features: change notifiers and emitting
// actions that reach the pages only while that sign-in is current, token
// providers that never give out a token once the account has changed, and
// the room stamp, which the service's answer fills unless a room command was
// first.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/assembly/context.hpp"
#include "app/assembly/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::assembly {
namespace {

using namespace testing;
using lifecycle_testing::logged;

class SessionHandOut : public SignInServiceTest {
 protected:
  void SetUp() override {
    SignInServiceTest::SetUp();
    world_ = std::make_unique<World>(service().base_url());
  }
  void TearDown() override { world_.reset(); }

  std::shared_ptr<const SessionContext> signed_in() { return world_->session_context(world_->sign_in()); }

  std::unique_ptr<World> world_;
};

struct Emission {
  std::string name;
  // One call of a notifier, or one run of an action; whether it ran, when
  // the caller learns it.
  std::function<void(platform::Shell&, const session::SessionCommitGate&, const ids::Uuid&)> call;
  std::string event;
  std::string payload;
};

const std::string kUserPayload = R"({"user_id":")" + std::string(kUser) + R"("})";

std::vector<Emission> emissions() {
  using Gate = const session::SessionCommitGate&;
  using User = const ids::Uuid&;
  return {
      {"activity tags changed",
       [](platform::Shell& app, Gate gate, User) { activity_tags_changed_hook(app, gate)(R"({"phase":"state_committed"})"); },
       "activity-tags:changed", R"({"phase":"state_committed"})"},
      {"activity tags sync status",
       [](platform::Shell& app, Gate gate, User) { activity_tags_sync_status_hook(app, gate)(R"({"phase":"idle"})"); },
       "activity-tags:sync-status-changed", R"({"phase":"idle"})"},
      {"focus records", [](platform::Shell& app, Gate gate, User user) { focus_records_changed_hook(app, gate, user)(); },
       "focus:records-changed", kUserPayload},
      {"notes", [](platform::Shell& app, Gate gate, User) { notes_changed_hook(app, gate)(); }, "notes:changed", "null"},
      {"toolbox", [](platform::Shell& app, Gate gate, User) { toolbox_changed_hook(app, gate, nullptr)(3); },
       "toolbox:changed", R"({"rejected":3})"},
      {"calendar sync status",
       [](platform::Shell& app, Gate gate, User user) { calendar_sync_status_hook(app, gate, user)(); },
       "calendar:sync-status-changed", kUserPayload},
      {"calendar changed", [](platform::Shell& app, Gate gate, User user) { run_emit(app, gate, calendar_changed(user)); },
       "calendar:changed", kUserPayload},
      {"calendar ready",
       [](platform::Shell& app, Gate gate, User user) { run_emit(app, gate, calendar_runtime_ready(user)); },
       "calendar:runtime-ready", kUserPayload},
      {"rewards",
       [](platform::Shell& app, Gate gate, User) {
         run_emit(app, gate, reward_granted(std::string(kUser), {{"g1", "COIN", -2, "focus"}}));
       },
       "reward:granted",
       // As recorded: keys sorted.
       R"({"grants":[{"amount":-2,"currency_code":"COIN","id":"g1","reason":"focus"}],"user_id":")" +
           std::string(kUser) + R"("})"},
      {"app settings", [](platform::Shell& app, Gate gate, User) { run_emit(app, gate, appsettings_changed()); },
       "appsettings:changed", "null"},
  };
}

TEST_F(SessionHandOut, EachNotifierAndActionEmitsItsEventOnlyWhileTheSignInIsCurrent) {
  auto session = signed_in();
  World& w = *world_;
  for (const Emission& e : emissions()) {
    SCOPED_TRACE(e.name);
    e.call(w.app(), session->gate(), session->user);
    EXPECT_EQ(w.events().payloads_of(e.event), std::vector<std::string>{e.payload});
  }
  w.state<session::AuthSessionLeaseRegistry>()->begin_session_transition();
  const auto before = w.events().all();
  for (const Emission& e : emissions()) e.call(w.app(), session->gate(), session->user);
  EXPECT_EQ(w.events().all(), before);
  EXPECT_FALSE(run_emit(w.app(), session->gate(), notes_changed()));
}

TEST_F(SessionHandOut, TheToolboxEngineIsWokenOnlyForTheCurrentSignInAndAFailedEmitIsAWarning) {
  auto session = signed_in();
  World& w = *world_;
  auto wakeup = std::make_shared<async::Notify>();
  logging::LogCapture capture;
  activity_tags_changed_hook(w.app(), session->gate())("{not json");
  EXPECT_EQ(logged(capture, "activity-tags:changed emit 失败").size(), 1u);
  EXPECT_TRUE(w.events().payloads_of("activity-tags:changed").empty());

  toolbox_changed_hook(w.app(), session->gate(), wakeup)(0);
  EXPECT_TRUE(wakeup->take_permit());
  w.state<session::AuthSessionLeaseRegistry>()->begin_session_transition();
  toolbox_changed_hook(w.app(), session->gate(), wakeup)(0);
  EXPECT_FALSE(wakeup->take_permit());
}

TEST_F(SessionHandOut, TokenProvidersRefuseOnceTheAccountHasChanged) {
  auto session = signed_in();
  World& w = *world_;
  TokenSource source = make_token_source(session);
  CheckedTokenSource checked = make_checked_token_source(session);
  EXPECT_EQ(w.run(source()), access_token(kUser));
  EXPECT_EQ(w.run(checked()), access_token(kUser));

  // Asked before the change, awaited after it: the task does its work then.
  auto early = source();
  w.sign_in(kOther);
  auto refused = w.run(std::move(early));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(w.run(source()));
  auto checked_refusal = w.run(checked());
  ASSERT_FALSE(checked_refusal);
  EXPECT_EQ(checked_refusal.error().kind, token::TokenError::Kind::SessionChanged);
}

struct StampStep {
  std::string step;  // "local <room>", "hydrate <room>"; "-": none
  bool settles;      // hydration only: whether it was taken
};

TEST(RoomStamp, TheFirstOfARoomCommandOrTheSignInAnswerSettlesIt) {
  const std::string r1 = "0b6bd7e0-1111-4111-8111-000000000001";
  const std::string r2 = "0b6bd7e0-2222-4222-8222-000000000002";
  struct Case {
    std::string name;
    std::vector<StampStep> steps;
    std::string stamp;  // "-": none
    std::uint64_t local_changes;
  };
  const std::vector<Case> cases{
      {"the answer alone", {{"hydrate " + r1, true}}, r1, 0},
      {"a room entered before the answer", {{"local " + r2, false}, {"hydrate " + r1, false}}, r2, 1},
      {"no membership settles it empty", {{"hydrate -", true}, {"hydrate " + r1, false}}, "-", 0},
      {"a room left after the answer", {{"hydrate " + r1, true}, {"local -", false}}, "-", 1},
  };
  auto room = [](std::string_view text) {
    return text == "-" ? std::nullopt : std::optional(*ids::Uuid::parse(text));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomStampHandle stamp;
    auto watcher = stamp.subscribe();
    for (const StampStep& s : c.steps) {
      const std::string_view value = std::string_view(s.step).substr(s.step.find(' ') + 1);
      if (s.step.starts_with("local")) stamp.set_local(room(value));
      else EXPECT_EQ(stamp.deliver_hydration(room(value)), s.settles) << s.step;
    }
    EXPECT_TRUE(stamp.settled());
    EXPECT_EQ(stamp.current(), room(c.stamp));
    EXPECT_EQ(watcher.borrow(), room(c.stamp));
    EXPECT_EQ(stamp.local_changes(), c.local_changes);
  }
}

TEST_F(SessionHandOut, TheSignInFillsThePublishedRoomStampFromTheService) {
  const std::string room = "0b6bd7e0-3333-4333-8333-000000000003";
  script("sorvane.v1.RoomService/GetMyMembership", R"({"message":{"roomId":")" + room + R"("}})");
  World& w = *world_;
  const auto outcome = w.attempt(w.sign_in());
  ASSERT_TRUE(outcome) << outcome.error();
  auto stamp = w.run([&] { return w.state<RoomStampSlot>()->get(); });
  ASSERT_TRUE(stamp);
  const bool filled = w.run([&]() -> awaitable<bool> {
    auto watcher = stamp->subscribe();
    while (!stamp->current()) {
      if (!co_await watcher.changed()) co_return false;
    }
    co_return true;
  });
  ASSERT_TRUE(filled);
  EXPECT_EQ(stamp->current(), ids::Uuid::parse(room).value());
  EXPECT_EQ(recorded("sorvane.v1.RoomService/GetMyMembership").size(), 1u);
}

}  // namespace
}  // namespace sorvane::assembly
