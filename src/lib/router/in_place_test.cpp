#include "lib/router/in_place.hpp"
#include "lib/router/test_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace sorvane::router {
namespace {

using testing::TestShell;

void bind_in_place(CommandSet& set) {
  for (Binding& binding : in_place_commands()) ASSERT_TRUE(set.add(std::move(binding)));
}

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    t.shell.windows().create("floating", false);
    t.shell.states().manage(PendingDeeplink{});
    bind_in_place(*t.commands);
    slot = t.shell.states().try_get<PendingDeeplink>();
  }

  void pend(std::string kind, std::string json) { slot->replace(DeeplinkActionText{std::move(kind), std::move(json)}); }

  TestShell t;
  std::shared_ptr<PendingDeeplink> slot;
};

TEST_F(InPlace, WindowShowMainBringsUpTheMainWindow) {
  EXPECT_EQ(t.call("window_show_main", platform::BytesPayload{"x"}), "ok:null");
  EXPECT_TRUE(t.shell.windows().state("main")->visible);
  EXPECT_TRUE(t.shell.windows().state("main")->focused);
}

TEST_F(InPlace, TrayNavigate) {
  struct Case {
    std::string args;
    std::string answer;
  };
  const Case refused[] = {
      {R"({})",
       R"(err:"invalid args `destination` for command `tray_navigate`: command tray_navigate missing required key destination")"},
      {R"({"destination":"home"})",
       R"(err:"invalid args `destination` for command `tray_navigate`: unknown variant `home`, expected one of `overview`, `toolbox`, `settings`")"},
      {R"({"destination":"Toolbox"})",
       R"(err:"invalid args `destination` for command `tray_navigate`: unknown variant `Toolbox`, expected one of `overview`, `toolbox`, `settings`")"},
      {R"({"destination":3})",
       R"(err:"invalid args `destination` for command `tray_navigate`: invalid type: integer `3`, expected string or map")"},
      {R"({"destination":null})",
       R"(err:"invalid args `destination` for command `tray_navigate`: invalid type: null, expected string or map")"},
  };
  for (const auto& c : refused) EXPECT_EQ(t.call("tray_navigate", TestShell::args(c.args)), c.answer) << c.args;
  // Nothing was shown or sent for a refused call.
  EXPECT_FALSE(t.shell.windows().state("main")->visible);
  EXPECT_TRUE(t.events.taken().empty());

  EXPECT_EQ(t.call("tray_navigate", TestShell::args(R"({"destination":"toolbox"})")), "ok:null");
  EXPECT_TRUE(t.shell.windows().state("main")->visible);
  EXPECT_EQ(t.events.taken(), std::vector<std::string>{R"(tray:navigate@main "toolbox")"});
  EXPECT_EQ(t.call("tray_navigate", TestShell::args(R"({"destination":{"settings":null}})")), "ok:null");
  EXPECT_EQ(t.events.taken(), std::vector<std::string>{R"(tray:navigate@main "settings")"});
}

TEST(InPlaceTray, AnEmitFailureIsTheAnswer) {
  TestShell t;
  platform::Shell bare(t.events, t.runtime.executor());
  EXPECT_EQ(tray_navigate(bare, TrayDestination::overview),
            std::unexpected<std::string>("发送托盘导航失败: no window labelled main"));
}

TEST_F(InPlace, TakingThePendingDeepLink) {
  const std::string verify = R"({"kind":"verify_email","token":"t1"})";
  pend("verify_email", verify);
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending_reset_password"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending_verify_email"), "ok:" + verify);
  EXPECT_EQ(t.call("deeplink_take_pending_verify_email"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:null");

  pend("open_toolbox", R"({"kind":"open_toolbox"})");
  EXPECT_EQ(t.call("deeplink_take_pending_reset_password"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending"), R"(ok:{"kind":"open_toolbox"})");
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:null");

  // The action's own key order is kept.
  const std::string friend_link = R"({"kind":"friend","code":"ABC"})";
  pend("friend", friend_link);
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:" + friend_link);

  const std::string reset = R"({"kind":"reset_password","token":"r"})";
  pend("reset_password", reset);
  EXPECT_EQ(t.call("deeplink_take_pending_verify_email"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending_reset_password"), "ok:" + reset);
}

TEST_F(InPlace, OneTimeTokensKeepTheirPlacesWhileOtherLinksReplaceEachOther) {
  const std::string reset = R"({"kind":"reset_password","token":"r"})";
  const std::string verify = R"({"kind":"verify_email","token":"v"})";
  pend("reset_password", reset);
  pend("verify_email", verify);
  pend("invite", R"({"kind":"invite","token":"A1"})");
  EXPECT_EQ(t.call("toolbox_open_main"), "ok:null");
  EXPECT_TRUE(t.shell.windows().state("main")->visible);
  EXPECT_EQ(t.events.taken(), std::vector<std::string>{R"(deeplink:action@* {"kind":"open_toolbox"})"});
  // The newest general link won; the two tokens are still there.
  EXPECT_EQ(t.call("deeplink_take_pending"), R"(ok:{"kind":"open_toolbox"})");
  EXPECT_EQ(t.call("deeplink_take_pending"), "ok:null");
  EXPECT_EQ(t.call("deeplink_take_pending_reset_password"), "ok:" + reset);
  EXPECT_EQ(t.call("deeplink_take_pending_verify_email"), "ok:" + verify);
}

TEST_F(InPlace, AnActionThatIsNotJsonStaysPendingUnannounced) {
  int emitted = 0;
  publish_deeplink_action(*slot, [&](std::string_view, std::string_view) { ++emitted; },
                          DeeplinkActionText{"room", "{\"kind\":"});
  EXPECT_EQ(emitted, 0);
  publish_deeplink_action(*slot, [&](std::string_view, std::string_view) { ++emitted; },
                          DeeplinkActionText{"room", R"({"kind":"room","id":"r"})"});
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(t.call("deeplink_take_pending"), R"(ok:{"kind":"room","id":"r"})");
}

TEST_F(InPlace, MissingSlotIsTheStateError) {
  TestShell bare;
  bind_in_place(*bare.commands);
  EXPECT_EQ(bare.call("deeplink_take_pending"),
            R"(err:"command deeplink_take_pending needs the state `slot`, which was never registered")");
  EXPECT_EQ(bare.call("toolbox_open_main"),
            R"(err:"command toolbox_open_main needs the state `slot`, which was never registered")");
  EXPECT_FALSE(bare.shell.windows().state("main")->visible);
}

TEST_F(InPlace, RowsWaitingForTheirFeaturesAreNotFound) {
  EXPECT_EQ(t.call("telemetry_log", TestShell::args(R"({"level":"info","message":"m"})")),
            R"(err:"Command telemetry_log not found")");
  EXPECT_EQ(t.call("auth_get_lifecycle_epoch"), R"(err:"Command auth_get_lifecycle_epoch not found")");
}

// What the update command service shares with this command.
struct FakeUpdateService {
  std::shared_ptr<std::atomic<std::uint64_t>> auth_lifecycle = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(InPlace, AuthLifecycleEpoch) {
  auto service = std::make_shared<FakeUpdateService>();
  CommandSet set;
  ASSERT_TRUE(set.add(in_place<"auth_get_lifecycle_epoch">(&auth_get_lifecycle_epoch<FakeUpdateService>, window(),
                                                           state<FakeUpdateService>("state"))));
  TestShell s;
  s.shell.windows().create("floating", false);
  *s.commands = std::move(set);
  EXPECT_EQ(s.call("auth_get_lifecycle_epoch"),
            R"(err:"command auth_get_lifecycle_epoch needs the state `state`, which was never registered")");
  s.shell.states().manage_shared(service);

  struct Case {
    std::uint64_t word;
    std::string window;
    std::string answer;
  };
  const std::string refused =
      R"(err:{"code":"permission_denied","message":"此操作仅供主窗口使用","reason":"main_window_required","suspension":null})";
  const Case cases[] = {
      {0, "main", R"(ok:{"auth_epoch":0})"},
      {14, "main", R"(ok:{"auth_epoch":7})"},
      {15, "main", R"(ok:{"auth_epoch":7})"},  // the shutdown-commit bit plays no part
      {~std::uint64_t{0}, "main", R"(ok:{"auth_epoch":9223372036854775807})"},
      {14, "floating", refused},
      {14, "ghost", R"(err:"command auth_get_lifecycle_epoch was not invoked from a window's page")"},
  };
  for (const auto& c : cases) {
    service->auth_lifecycle->store(c.word);
    EXPECT_EQ(s.call("auth_get_lifecycle_epoch", json::Object{}, c.window), c.answer) << c.word << c.window;
  }
}

}  // namespace
}  // namespace sorvane::router
