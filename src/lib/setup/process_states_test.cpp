#include "lib/setup/process_states.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/router/pending_deeplink.hpp"

#include <gtest/gtest.h>

namespace sorvane::setup {
namespace {

TEST(ProcessStates, RegisteredEmptyAndFirstRegistrationWins) {
  platform::StateRegistry states;
  // A state registered before setup (a plug-in's, say) keeps its value.
  router::PendingDeeplink earlier;
  earlier.replace({"open_toolbox", R"({"kind":"open_toolbox"})"});
  ASSERT_TRUE(states.manage(earlier));

  auto transport = transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                                  transport::kMainRequestTimeout);
  ASSERT_TRUE(register_process_states(states, {.transport = transport}));
  // The registry shares the object the first stage built.
  EXPECT_EQ(states.try_get<transport::HttpAuthTransport>(), transport);
  auto slot = states.try_get<cmd_ctx::CmdContextSlot>();
  ASSERT_NE(slot, nullptr);
  auto pending = states.try_get<router::PendingDeeplink>();
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->take_if([](std::string_view) { return true; }).has_value());

  // The per-account slot starts empty.
  async::Runtime runtime({.workers = 1});
  auto found = async::run_test(runtime, [&]() -> boost::asio::awaitable<bool> {
    auto ctx = co_await cmd_ctx::acquire_cmd_ctx(*slot, "test");
    co_return ctx.has_value();
  });
  EXPECT_FALSE(found);

  // Running the stage again replaces nothing.
  ASSERT_TRUE(register_process_states(states, {}));
  EXPECT_EQ(states.try_get<cmd_ctx::CmdContextSlot>(), slot);
  EXPECT_EQ(states.try_get<router::PendingDeeplink>(), pending);
}

}  // namespace
}  // namespace sorvane::setup
