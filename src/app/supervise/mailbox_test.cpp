#include "app/supervise/mailbox.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::supervise {
namespace {

using boost::asio::awaitable;

// Reads its queue to the end.
awaitable<std::vector<int>> read_all(async::Receiver<int> commands) {
  std::vector<int> got;
  while (auto c = co_await commands.receive()) got.push_back(*c);
  co_return got;
}

class Mailbox : public ::testing::Test {
 protected:
  async::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  async::Channel<int> channel = async::Channel<int>::create(8);
  std::shared_ptr<TaskMailbox<int>> mailbox;
  std::size_t capacity = 0;

  void make(std::size_t requested) {
    std::tie(mailbox, capacity) = new_task_mailbox(std::move(channel.receiver), requested);
  }
};

TEST_F(Mailbox, CommandsBeyondTheFullPrivateQueueAreDropped) {
  // A requested capacity of 0 gives private queues of 1.
  for (std::size_t requested : {8u, 0u}) {
    channel = async::Channel<int>::create(8);
    make(requested);
    const std::size_t kept = requested == 0 ? 1 : requested;
    EXPECT_EQ(capacity, kept);
    auto got = async::run_test(rt, [&]() -> awaitable<std::vector<int>> {
      async::Notify read_now;
      auto run = async::spawn(rt.executor(), "run", [&]() {
        return run_with_mailbox(mailbox, capacity, [&](async::Receiver<int> commands) -> awaitable<std::vector<int>> {
          co_await read_now.notified();
          co_return co_await read_all(std::move(commands));
        });
      });
      for (int i = 1; i <= 9; ++i) co_await channel.sender.send(i);
      // The end of the long-lived channel reaches the job after what its
      // queue holds; the run ends only when the job returns.
      { auto done = std::move(channel.sender); }
      read_now.notify_one();
      auto r = co_await run.join();
      co_return r.value_or(std::vector<int>{});
    });
    std::vector<int> first(kept);
    std::iota(first.begin(), first.end(), 1);
    EXPECT_EQ(got, first);
    EXPECT_EQ(mailbox->dropped(), 9 - kept);
  }
}

TEST_F(Mailbox, APanicLosesOnlyWhatItsRunHadAndLaterCommandsWaitForTheNextRun) {
  make(8);
  auto got = async::run_test(rt, [&]() -> awaitable<std::vector<int>> {
    async::Notify fail_now;
    auto run = async::spawn(rt.executor(), "run", [&]() {
      return run_with_mailbox(mailbox, capacity, [&](async::Receiver<int>) -> awaitable<void> {
        co_await fail_now.notified();
        throw std::runtime_error("job failed");
      });
    });
    for (int i = 1; i <= 3; ++i) (void)channel.sender.try_send(i);
    fail_now.notify_one();
    auto first = co_await run.join();
    EXPECT_FALSE(first);
    // Sent while no run reads: they wait in the long-lived channel.
    co_await channel.sender.send(4);
    co_await channel.sender.send(5);
    { auto done = std::move(channel.sender); }
    co_return co_await run_with_mailbox(mailbox, capacity, [&](async::Receiver<int> commands) {
      return read_all(std::move(commands));
    });
  });
  EXPECT_EQ(got, (std::vector<int>{4, 5}));
}

TEST_F(Mailbox, AJobThatEndsFirstLeavesTheReadyCommandToTheMailbox) {
  make(8);
  auto got = async::run_test(rt, [&]() -> awaitable<std::vector<int>> {
    async::Notify end_now;
    auto run = async::spawn(rt.executor(), "run", [&]() {
      return run_with_mailbox(mailbox, capacity, [&](async::Receiver<int>) -> awaitable<void> {
        co_await end_now.notified();
      });
    });
    // The job's wake-up comes before the command's.
    end_now.notify_one();
    (void)channel.sender.try_send(7);
    co_await run.wait();
    { auto done = std::move(channel.sender); }
    co_return co_await run_with_mailbox(mailbox, capacity, [&](async::Receiver<int> commands) {
      return read_all(std::move(commands));
    });
  });
  EXPECT_EQ(got, std::vector<int>{7});
}

}  // namespace
}  // namespace sorvane::supervise
