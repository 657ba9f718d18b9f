#include "kernel/async/task.hpp"

#include "kernel/async/select.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>
#include <cstdio>

namespace sorvane::async {

namespace asio = boost::asio;

namespace {

SyncMutex g_hook_mutex;
TaskFailureHook g_hook GUARDED_BY(g_hook_mutex);

void report_failure(std::string_view task, std::string_view message) {
  TaskFailureHook hook;
  {
    SyncLock lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) {
    hook(task, message);
    return;
  }
  std::fprintf(stderr, "task \"%.*s\" failed: %.*s\n", static_cast<int>(task.size()), task.data(),
               static_cast<int>(message.size()), message.data());
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TaskFailureHook set_task_failure_hook(TaskFailureHook hook) {
  SyncLock lock(g_hook_mutex);
  return std::exchange(g_hook, std::move(hook));
}

namespace detail {

void throw_aborted() { throw boost::system::system_error(asio::error::operation_aborted, "task aborted"); }

TaskCore::TaskCore(std::string name) : name_(std::move(name)) {}

TaskCore::~TaskCore() = default;

bool TaskCore::is_finished() const {
  SyncLock lock(mutex_);
  return finished_;
}

std::optional<TaskResult> TaskCore::result() const {
  SyncLock lock(mutex_);
  if (!finished_) return std::nullopt;
  if (error_) return TaskResult(std::unexpect, *error_);
  return TaskResult();
}

void TaskCore::abort() {
  if (abort_requested_.exchange(true, std::memory_order_acq_rel)) return;
  asio::any_io_executor strand;
  {
    SyncLock lock(mutex_);
    // A finished task has nothing left to cancel (and no strand).
    if (finished_) return;
    strand = strand_;
  }
  // The signal belongs to the task's strand.
  asio::post(strand, [self = shared_from_this(), strand] {
    assert(on_strand(strand));
    self->emit_abort();
  });
}

void TaskCore::emit_abort() {
  if (!is_finished()) signal_.emit(asio::cancellation_type::terminal);
}

void TaskCore::finish_ok() { finish(std::nullopt); }

void TaskCore::finish_exception(std::exception_ptr e) {
  if (is_finished()) return;
  if (abort_requested()) {
    finish(TaskError{TaskError::Kind::Aborted, "task aborted"});
    return;
  }
  TaskError error{TaskError::Kind::Failed, describe(e)};
  report_failure(name_, error.message);
  finish(std::move(error));
}

void TaskCore::finish_dropped() { finish(TaskError{TaskError::Kind::Aborted, "runtime shut down"}); }

void TaskCore::finish(std::optional<TaskError> error) {
  WaitChain<> waiters;
  asio::any_io_executor strand;
  {
    SyncLock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    waiters = waiters_.take_all();
    // Released outside the lock: it may be the strand's last reference.
    strand = std::move(strand_);
    strand_ = nullptr;
  }
  while (auto* w = waiters.pop_front()) w->complete({});
}

void TaskCore::cancel_wait(Waiter<>* node) {
  end_cancelled(node, [&] {
    SyncLock lock(mutex_);
    return waiters_.remove(node);
  });
}

asio::awaitable<TaskResult> TaskCore::wait(std::shared_ptr<TaskCore> self) {
  if (auto r = self->result()) co_return *r;
  co_await park<>(self.get(), [&](Waiter<>* node) {
    {
      SyncLock lock(self->mutex_);
      if (!self->finished_) {
        self->waiters_.push_back(node);
        return;
      }
    }
    node->complete({});
  });
  co_return *self->result();
}

namespace {

// The completion of a task's coroutine. Destroyed without being called, it
// means the coroutine was dropped (the runtime shut down before it ended).
class TaskEnd {
 public:
  TaskEnd(std::shared_ptr<TaskCore> core, asio::any_io_executor strand)
      : core_(std::move(core)), strand_(std::move(strand)) {}
  TaskEnd(TaskEnd&& other) noexcept = default;
  TaskEnd& operator=(TaskEnd&&) = delete;
  ~TaskEnd() {
    if (!core_) return;
    // The coroutine is being destroyed with the runtime.
    core_->finish_dropped();
    core_->release_signal();
  }

  void operator()(std::exception_ptr e) {
    auto core = std::move(core_);
    // Only reached with an exception when the task was aborted before its
    // body started.
    if (e) core->finish_exception(e);
    // The coroutine's cancellation state lives in the core's signal and is
    // used until the coroutine has unwound, which happens after this
    // handler returns, on this strand: keep the core until then.
    asio::post(strand_, [keep = std::move(core)] { keep->release_signal(); });
  }

 private:
  std::shared_ptr<TaskCore> core_;
  asio::any_io_executor strand_;
};

}  // namespace

void launch(std::shared_ptr<TaskCore> core, const asio::any_io_executor& ex, asio::awaitable<void> body) {
  asio::any_io_executor strand = asio::make_strand(ex);
  {
    SyncLock lock(core->mutex_);
    core->strand_ = strand;
  }
  auto slot = core->signal_.slot();
  TaskEnd on_end(std::move(core), strand);
  // Started from a posted step, never inline: spawning from a runtime thread
  // must not run the new task's first step inside the caller.
  asio::post(strand, [strand, slot, body = std::move(body), on_end = std::move(on_end)]() mutable {
    asio::co_spawn(strand, std::move(body),
                   asio::bind_cancellation_slot(slot, asio::bind_executor(strand, std::move(on_end))));
  });
}

void launch_detached(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  auto strand = asio::make_strand(ex);
  asio::post(strand, [strand, body = std::move(body)]() mutable {
    asio::co_spawn(strand, std::move(body), asio::detached);
  });
}

}  // namespace detail

asio::awaitable<std::optional<TaskResult>> TaskHandle::wait_until(Clock& clock, Clock::Instant deadline) const {
  auto core = core_;
  if (auto r = core->result()) co_return *r;
  if (clock.now() < deadline) {
    auto r = co_await timeout_at(clock, deadline, detail::TaskCore::wait(core));
    if (r) co_return std::move(*r);
  }
  // Past the deadline. The task may still have ended in time with its
  // wake-up on the way (or between our look and the clock's): an ended task
  // never counts as late.
  co_return core->result();
}

}  // namespace sorvane::async
