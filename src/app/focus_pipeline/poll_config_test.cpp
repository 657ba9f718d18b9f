#include "app/focus_pipeline/poll_config.hpp"

#include <gtest/gtest.h>

#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/supervise/testing.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::focus_pipeline {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using lifecycle_testing::logged;

constexpr std::string_view kPushed = "已推送统一 PollLoopConfig（AFK 固定阈值生效）";
constexpr std::string_view kLoopGone = "push_poll_config：PollLoop 接收端已关闭（loop 已停）";

class PollConfigPush : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  lifecycle_testing::RecordedEvents events;
  platform::Shell app{events, rt.executor()};
  FocusRuntimeSlot& slot() { return *app.states().try_get<FocusRuntimeSlot>(); }
  void SetUp() override { app.states().manage(FocusRuntimeSlot{}); }
};

TEST_F(PollConfigPush, WithoutASessionNothingIsSentOrLogged) {
  logging::LogCapture capture("debug");
  async::run_test(rt, push_poll_config(app));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(PollConfigPush, TheLoopIsWokenWithTheFixedConfigurationWhateverThePreference) {
  // The poll loop started with a configuration that is not the fixed one.
  auto [sender, receiver] = PollConfigSender::create({1s, 1s, 300});
  FocusRuntime runtime;
  runtime.poll_config = sender;
  async::run_test(rt, slot().publish(std::move(runtime)));
  logging::LogCapture capture("debug");
  auto seen = async::run_test(rt, [&]() -> awaitable<std::pair<bool, PollLoopConfig>> {
    co_await push_poll_config(app);
    bool changed = co_await receiver.changed();
    co_return std::pair{changed, receiver.borrow_and_update()};
  });
  EXPECT_TRUE(seen.first);
  EXPECT_EQ(seen.second, (PollLoopConfig{500ms, 250ms, 30}));
  EXPECT_EQ(logged(capture, kPushed), std::vector<std::string>{"\"message\":\"" + std::string(kPushed) + "\",\"afk\":30"});
}

TEST_F(PollConfigPush, AStoppedLoopIsOnlyNotedAtDebug) {
  auto cell = PollConfigSender::create();
  FocusRuntime runtime;
  runtime.poll_config = cell.first;
  { auto gone = std::move(cell.second); }
  async::run_test(rt, slot().publish(std::move(runtime)));
  logging::LogCapture capture("debug");
  async::run_test(rt, push_poll_config(app));
  EXPECT_EQ(logged(capture, kLoopGone).size(), 1u);
  EXPECT_TRUE(logged(capture, kPushed).empty());
}

}  // namespace
}  // namespace sorvane::focus_pipeline
