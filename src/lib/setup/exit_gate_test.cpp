#include "lib/setup/exit_gate.hpp"

#include "app/process_shutdown/events_report.hpp"
#include "app/process_shutdown/session_end.hpp"
#include "feature/update/update_command_service.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace sorvane::setup {
namespace {

using namespace std::chrono_literals;

struct Gate {
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::vector<int> asked;  // exit codes asked of the shell
  std::mutex mutex;
  ProcessExitHandle handle;
  Gate() {
    handle.exit_with = [this](int code) {
      std::lock_guard lock(mutex);
      asked.push_back(code);
    };
    handle.clock = clock;
    handle.webview_restart = WebviewRestartFlag{};
  }
  bool request(std::optional<int> code) { return is_exit_approved(handle.intent, handle.approval, code, clock->now()); }
};

TEST(ExitGate, KindsGiveTheirCodesAndTheApprovalLastsFiveSeconds) {
  for (auto [kind, code] : {std::pair<std::uint8_t, int>{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 19}, {5, 0}, {6, 21},
                            {7, 0}, {8, 1}, {255, 1}}) {
    EXPECT_EQ(exit_code_of_kind(kind), code) << int(kind);
  }
  Gate g;
  approve_process_exit(g.handle, 4);
  EXPECT_EQ(g.asked, std::vector<int>{19});
  g.clock->advance(4999ms);
  EXPECT_TRUE(g.request(19));
  EXPECT_TRUE(g.handle.intent.record->consumed);
  EXPECT_FALSE(g.request(19)) << "one exit for one approval";

  // At the deadline the approval is stale and goes.
  approve_process_exit(g.handle, 4);
  g.clock->advance(5s);
  EXPECT_FALSE(g.request(19));
  EXPECT_FALSE(g.handle.approval.record->approval.has_value());
}

TEST(ExitGate, ARequestWithoutACodeOrWithAnotherCodeIsRefused) {
  Gate g;
  EXPECT_FALSE(g.request(0)) << "nothing armed";
  approve_process_exit(g.handle, 0);
  EXPECT_FALSE(g.request(std::nullopt));
  EXPECT_FALSE(g.request(1));
  EXPECT_TRUE(g.request(0)) << "the refusals left the approval in place";
}

TEST(ExitGate, EveryApprovalRearmsTheIntentAndTheFirstIsARecordOnly) {
  Gate g;
  approve_process_exit(g.handle, 2);
  approve_process_exit(g.handle, 6);
  EXPECT_EQ(g.handle.approval.record->approval->exit_code, 21);
  EXPECT_EQ(g.handle.first->exit_code, 1);
  EXPECT_EQ(g.handle.first->token, 1u);
  EXPECT_FALSE(g.request(1));
  EXPECT_TRUE(g.request(21));
  // A third request after an exit went through is approved too.
  approve_process_exit(g.handle, 3);
  EXPECT_TRUE(g.request(2));
}

TEST(ExitGate, AnApprovalOfAnotherTokenIsRefused) {
  Gate g;
  approve_process_exit(g.handle, 0);
  g.handle.approval.record->approval->token += 1;
  EXPECT_FALSE(g.request(0));
}

TEST(ExitGate, OnlyKindOneAsksForAWebViewRestart) {
  Gate g;
  approve_process_exit(g.handle, 0);
  EXPECT_FALSE(*g.handle.webview_restart->flag);
  approve_process_exit(g.handle, 1);
  EXPECT_TRUE(*g.handle.webview_restart->flag);
}

TEST(ExitGate, TwoRequestsAtOnceLeaveOneConsistentApproval) {
  Gate g;
  std::thread a([&] { approve_process_exit(g.handle, 2); });
  std::thread b([&] { approve_process_exit(g.handle, 6); });
  a.join();
  b.join();
  EXPECT_EQ(g.handle.approval.record->last_token, 2u);
  // Whichever came last is armed and approved; the other code is refused.
  const int last = g.handle.intent.record->exit_code;
  EXPECT_EQ(g.handle.approval.record->approval->exit_code, last);
  EXPECT_FALSE(g.request(last == 1 ? 21 : 1));
  EXPECT_TRUE(g.request(last));
}

TEST(ExitGate, RequestProcessExitSuspendsItsTaskForGood) {
  async::Runtime runtime({.workers = 1});
  Gate g;
  std::mutex m;
  std::condition_variable cv;
  bool asked = false;
  g.handle.exit_with = [&](int) {
    std::lock_guard lock(m);
    asked = true;
    cv.notify_all();
  };
  auto task = async::spawn(runtime.executor(), "exit", [&] { return request_process_exit(g.handle, 0); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return asked; });
  }
  EXPECT_FALSE(task.is_finished());
  task.abort();
  auto ended = async::run_test(runtime, [&]() -> boost::asio::awaitable<async::TaskResult> { co_return co_await task.wait(); });
  EXPECT_TRUE(!ended && ended.error().aborted());
}

struct NoEvents final : platform::EventSink {
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

struct RecordingCoordinator final : UpdateCoordinator {
  std::mutex mutex;
  std::condition_variable cv;
  int requests = 0;
  boost::asio::awaitable<std::expected<void, std::string>> request_system_exit() override {
    std::lock_guard lock(mutex);
    ++requests;
    cv.notify_all();
    co_return std::unexpected(std::string("busy"));
  }
};

TEST(RunEvents, RefusedRequestsBecomeControlledShutdownsAndTheFinalExitFlushesOnce) {
  async::Runtime runtime({.workers = 1});
  NoEvents events;
  platform::Shell shell(events, runtime.executor());
  std::vector<std::string> seen;
  process_shutdown::ExitSide exits({[&](platform::Shell&) { seen.push_back("settle"); }, [](int) {}});
  exits.flush().add(1, "flush", [&] { seen.push_back("flush"); });
  auto coordinator = std::make_shared<RecordingCoordinator>();
  Gate g;
  RunEventServices services{&exits, coordinator, g.clock};

  // Nothing registered yet: every request goes through.
  platform::RunEvent early{platform::RunEvent::Kind::exit_requested, std::nullopt, false};
  on_run_event(shell, early, services);
  EXPECT_FALSE(early.prevented);

  shell.states().manage(g.handle.approval);
  shell.states().manage(g.handle.intent);
  shell.states().manage(update::UpdateCommandService{});
  auto telemetry = process_shutdown::new_stand_in_telemetry();
  telemetry.aggregator->entries["fp"] = process_shutdown::ErrorEntry{.total = 1};
  shell.states().manage(telemetry);

  platform::RunEvent refused{platform::RunEvent::Kind::exit_requested, std::nullopt, false};
  on_run_event(shell, refused, services);
  EXPECT_TRUE(refused.prevented);
  {
    std::unique_lock lock(coordinator->mutex);
    coordinator->cv.wait(lock, [&] { return coordinator->requests == 1; });
  }
  EXPECT_EQ(std::static_pointer_cast<process_shutdown::MemoryOutbox>(telemetry.outbox)->items().size(), 1u);

  approve_process_exit(g.handle, 0);
  platform::RunEvent approved{platform::RunEvent::Kind::exit_requested, 0, false};
  on_run_event(shell, approved, services);
  EXPECT_FALSE(approved.prevented);

  platform::RunEvent final_exit{platform::RunEvent::Kind::exit, 0, false};
  on_run_event(shell, final_exit, services);
  on_run_event(shell, final_exit, services);
  EXPECT_EQ(seen, (std::vector<std::string>{"settle", "flush", "settle"}));
  EXPECT_TRUE(process_shutdown::process_exiting());
}

}  // namespace
}  // namespace sorvane::setup
