#include "feature/focus/commands/display_state.hpp"

#include <gtest/gtest.h>

#include "feature/focus/model/command_error.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using namespace std::chrono_literals;

FileTime file_time_now(async::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch());
  return file_time_from_instant(instant_from_millis(ms.count()));
}

// A signed-in account whose tracker shows the editor in front.
struct Rig {
  async::Runtime rt;
  async::ManualClock clock;
  ids::Uuid user = *ids::Uuid::parse("0b6bd7e0-3333-4ccc-8ccc-0000000000d2");
  std::shared_ptr<FocusDisplay> display = std::make_shared<FocusDisplay>(user, ids::new_uuid_v4(), 0, 2, clock);
  assembly::FocusStateSlot slot;
  async::CancellationToken session;

  void sign_in(ids::Uuid who) {
    async::run_test(rt, [&]() -> boost::asio::awaitable<int> {
      co_await slot.publish(assembly::FocusContext{.pool = sorvane::db::Pool(rt.blocking(), {}),
                                                   .focus_token = session,
                                                   .user = who});
      co_return 0;
    });
  }
  Reply<FocusDisplayState> read(const DisplayLookup& lookup) {
    return async::run_test(rt, [&] { return read_display_state(slot, lookup); });
  }
};

TEST(CurrentDisplayState, AnswersTheSignedInAccountsDisplayOnly) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    bool no_display;
    bool ready;
  };
  const Case cases[] = {
      {"signed out", [](Rig&) {}, false, false},
      {"signed in", [](Rig& r) { r.sign_in(r.user); }, false, true},
      {"no tracked session", [](Rig& r) { r.sign_in(r.user); }, true, false},
      {"another account's display",
       [](Rig& r) { r.sign_in(*ids::Uuid::parse("0b6bd7e0-3333-4ccc-8ccc-0000000000d3")); }, false, false},
      {"session closing",
       [](Rig& r) {
         r.sign_in(r.user);
         r.session.cancel();
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.arrange(r);
    r.display->publish(FocusStatus::focusing, "editor-alpha", "editor-alpha", 4000, file_time_now(r.clock), false);
    r.clock.advance(200ms);
    DisplayLookup lookup;
    if (!c.no_display) lookup = [d = r.display] { return d; };
    auto got = r.read(lookup);
    if (!c.ready) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), json::to_value(cmd_error_focus_not_ready()));
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->user_id, r.user.to_string());
    EXPECT_EQ(got->status, "focusing");
    EXPECT_EQ(got->display_name, "editor-alpha");
    EXPECT_EQ(got->elapsed_ms, 4000u);
    EXPECT_TRUE(got->tracking_active);
    EXPECT_EQ(got->unverified_reason, std::nullopt);
    EXPECT_EQ(got->auth_epoch, 2u);
  }
}

}  // namespace
}  // namespace sorvane::focus::commands
