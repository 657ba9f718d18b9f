#include "lib/setup/process_states.hpp"

#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/update/update_command_service.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/features.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace sorvane::setup {
namespace {

std::vector<std::string> entries(const registry::FeatureRegistry& r) {
  std::vector<std::string> out;
  for (const registry::StateEntry& e : r.states()) out.push_back(std::to_string(e.number) + " " + e.name);
  return out;
}

TEST(ProcessStates, EveryFeatureRegistersAtItsNumber) {
  ASSERT_TRUE(features().check()) << features().check().error();
  EXPECT_EQ(entries(features()),
            (std::vector<std::string>{"4 HttpAuthTransport", "5 StrongholdSecretStore", "6 KeyManagerSlot", "7 FocusStateSlot", "10 TrackingSettingsState",
                                      "15 SharedStateSlot",
                                      "18 UserContextSlot",
                                      "29 RoomStampSlot", "30 UserSseSlot", "31 NotifCmdContextSlot", "32 CmdContextSlot",
                                      "34 PendingDeeplink", "35 PixelartStateSlot", "39 NotesStateSlot", "40 NotesRuntimeSlot",
                                      "41 NotesActiveFlag", "42 ToolboxStateSlot", "43 ToolboxRuntimeSlot",
                                      "44 ToolboxActiveFlag", "50 FocusRuntimeSlot", "51 AssemblyGuard",
                                      "52 AuthSessionLeaseRegistry", "53 WebviewRestartFlag", "54 ExitApprovalState",
                                      "55 ExitIntentState", "56 UpdateIdleHolds", "57 AuthState", "58 UpdateCommandService",
                                      "59 UpdateTriggerRegistrations", "60 PreferencesCache", "90 ConfigFile", "91 SettingsRuntime",
                                      "95 DocumentPathProbes", "96 FocusContextSource",
                                      "97 HistoryRestoreServices", "98 LocalBackupServices", "99 TrackingDesktop", "100 FocusTrackerPiece", "101 FocusRecordsPiece", "103 NotesPiece", "104 ToolboxPiece", "106 NotificationPiece", "110 AssemblyServices",
                                      "111 Notifications", "120 ToolboxPorts", "121 ToolboxAccess"}));
  auto commands = build_command_set();
  for (const char* name : {"auth_get_lifecycle_epoch", "window_show_main", "tray_navigate", "toolbox_open_main",
                           "deeplink_take_pending", "deeplink_take_pending_verify_email",
                           "deeplink_take_pending_reset_password"}) {
    EXPECT_NE(commands->bound(name), nullptr) << name;
  }
}

TEST(ProcessStates, RegisteredEmptyByStageAndFirstRegistrationWins) {
  platform::StateRegistry states;
  // A state registered before setup (a plug-in's, say) keeps its value.
  router::PendingDeeplink earlier;
  earlier.replace({"open_toolbox", R"({"kind":"open_toolbox"})"});
  ASSERT_TRUE(states.manage(earlier));

  registry::SetupInputs stage;
  stage.transport = transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                                  transport::kMainRequestTimeout);
  ASSERT_TRUE(register_states(states, stage, INT_MIN, 49));
  // The registry shares the object the first stage built.
  EXPECT_EQ(states.try_get<transport::HttpAuthTransport>(), stage.transport);
  auto slot = states.try_get<cmd_ctx::CmdContextSlot>();
  ASSERT_NE(slot, nullptr);
  auto pending = states.try_get<router::PendingDeeplink>();
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->take(router::DeeplinkPlace::general).has_value());
  EXPECT_EQ(states.try_get<session::AssemblyGuard>(), nullptr) << "the session states come later";

  // The per-account slot starts empty.
  async::Runtime runtime({.workers = 1});
  auto found = async::run_test(runtime, [&]() -> boost::asio::awaitable<bool> {
    auto ctx = co_await cmd_ctx::acquire_cmd_ctx(*slot, "test");
    co_return ctx.has_value();
  });
  EXPECT_FALSE(found);

  ASSERT_TRUE(register_states(states, stage, 50, 56));
  EXPECT_NE(states.try_get<session::AssemblyGuard>(), nullptr);
  // The authentication state waits for its token source.
  EXPECT_EQ(register_states(states, stage, 57, 57).error(), "the token source is not built yet");
  ASSERT_TRUE(register_states(states, stage, 58, INT_MAX));
  EXPECT_NE(states.try_get<session::AuthSessionLeaseRegistry>(), nullptr);
  auto update = states.try_get<update::UpdateCommandService>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->auth_lifecycle, stage.auth_lifecycle) << "one lifecycle word for the process";

  // Running the stages again replaces nothing.
  ASSERT_TRUE(register_states(states, {}, INT_MIN, 56));
  ASSERT_TRUE(register_states(states, {}, 58, INT_MAX));
  EXPECT_EQ(states.try_get<cmd_ctx::CmdContextSlot>(), slot);
  EXPECT_EQ(states.try_get<router::PendingDeeplink>(), pending);
  EXPECT_EQ(states.try_get<update::UpdateCommandService>(), update);
}

TEST(ProcessStates, AFeatureThatTakesAStateTwiceStopsSetup) {
  registry::FeatureRegistry r;
  register_features(r);
  r.add("clash", [](registry::Feature& f) { f.state<cmd_ctx::CmdContextSlot>(93, "CmdContextSlot"); });
  platform::StateRegistry states;
  auto registered = register_states(states, {}, INT_MIN, 49, r);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "process state CmdContextSlot is registered twice: at 32 (setup) and at 93 (clash)");
  EXPECT_EQ(states.try_get<router::PendingDeeplink>(), nullptr);
}

}  // namespace
}  // namespace sorvane::setup
