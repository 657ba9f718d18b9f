#pragma once
// The restart-safe mailbox of a supervised job that takes commands. The
// long-lived command channel's receiving end stays in the mailbox, outside
// the job; every run gets a private queue of its own that a relay fills from
// the mailbox while the run lasts, so a run that panics loses only what was
// already in its private queue, and the senders keep working across restarts.
//
//   auto [mailbox, capacity] = supervise::new_task_mailbox(std::move(channel.receiver), 8);
//   // in the job factory, once per run:
//   co_await supervise::run_with_mailbox(mailbox, capacity, [&](async::Receiver<Cmd> commands) {
//     return run_friend_uplink(settings, std::move(commands), token);
//   });

#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kernel/async/channel.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/select.hpp"

namespace sorvane::supervise {

template <class T, class Build>
struct MailboxRun;

template <class T>
class TaskMailbox {
 public:
  TaskMailbox(async::Receiver<T> receiver, std::size_t capacity)
      : receiver_(std::move(receiver)), capacity_(capacity == 0 ? 1 : capacity) {}
  TaskMailbox(const TaskMailbox&) = delete;
  TaskMailbox& operator=(const TaskMailbox&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  // Commands discarded so far because a run's private queue was full or no
  // longer read.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  template <class U, class Build>
  friend struct MailboxRun;

  // Held by one run at a time, for the whole run; guards what follows.
  async::Mutex lock_;
  async::Receiver<T> receiver_;
  // A command the relay had already taken when its run ended: still the
  // mailbox's, and the first the next run receives.
  std::optional<T> carried_;
  std::atomic<std::uint64_t> dropped_{0};
  const std::size_t capacity_;
};

// The mailbox over the long-lived channel's receiving end and the capacity
// of each run's private queue (0 counts as 1).
template <class T>
std::pair<std::shared_ptr<TaskMailbox<T>>, std::size_t> new_task_mailbox(async::Receiver<T> receiver,
                                                                         std::size_t capacity) {
  auto mailbox = std::make_shared<TaskMailbox<T>>(std::move(receiver), capacity);
  const std::size_t effective = mailbox->capacity();
  return {std::move(mailbox), effective};
}

// One run of a job behind the mailbox: `build(private_queue_receiver)` gives
// the job's future; the run ends with the job and yields its result. A
// command that finds the private queue full (or the job no longer reading)
// is discarded; once the long-lived channel has ended, the private queue's
// sending end is dropped so the job sees its queue end after the rest.
template <class T, class Build>
struct MailboxRun {
  using R = typename std::invoke_result_t<Build&, async::Receiver<T>>::value_type;

  static boost::asio::awaitable<R> run(std::shared_ptr<TaskMailbox<T>> mailbox, std::size_t capacity, Build build) {
    auto queue = async::Channel<T>::create(capacity == 0 ? 1 : capacity);
    auto guard = co_await mailbox->lock_.lock();

    std::optional<async::Sender<T>> forward(std::move(queue.sender));
    std::optional<async::ValueOf<R>> result;
    bool job_done = false;

    auto job = [&]() -> boost::asio::awaitable<void> {
      if constexpr (std::is_void_v<R>) {
        co_await build(std::move(queue.receiver));
        result.emplace();
      } else {
        result.emplace(co_await build(std::move(queue.receiver)));
      }
      job_done = true;
    };
    auto relay = [&]() -> boost::asio::awaitable<void> {
      auto pass = [&](T command) {
        // Never waits: a full queue or a job that stopped reading drops it.
        if (!forward || !forward->try_send(std::move(command))) mailbox->dropped_.fetch_add(1, std::memory_order_relaxed);
      };
      if (mailbox->carried_) pass(*std::exchange(mailbox->carried_, std::nullopt));
      for (;;) {
        std::optional<T> command = co_await mailbox->receiver_.receive();
        if (job_done) {
          // The run is over: what was taken stays the mailbox's.
          if (command) mailbox->carried_ = std::move(command);
          co_return;
        }
        if (!command) break;
        pass(std::move(*command));
      }
      // The long-lived channel has ended: only the job is left to wait for.
      forward.reset();
      async::Notify never;
      co_await never.notified();
    };
    // The job is started first, and the relay never ends on its own: the run
    // ends with the job (or with its exception).
    co_await async::detail::race(job(), relay());
    forward.reset();
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
  }
};

// One run of a job behind the mailbox: `build(private_queue_receiver)` gives
// the job's future; the run ends with the job and yields its result. A
// command that finds the private queue full (or the job no longer reading)
// is discarded; once the long-lived channel has ended, the private queue's
// sending end is dropped so the job sees its queue end after the rest.
template <class T, class Build>
auto run_with_mailbox(std::shared_ptr<TaskMailbox<T>> mailbox, std::size_t capacity, Build build) {
  return MailboxRun<T, Build>::run(std::move(mailbox), capacity, std::move(build));
}

}  // namespace sorvane::supervise
