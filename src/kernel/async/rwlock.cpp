#include "kernel/async/rwlock.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <cstddef>
#include <mutex>

namespace sorvane::async {

namespace asio = boost::asio;

namespace detail {

namespace {
constexpr unsigned kReader = 0;
constexpr unsigned kWriter = 1;
}  // namespace

struct RwState : std::enable_shared_from_this<RwState> {
  SyncMutex mutex;
  std::size_t readers GUARDED_BY(mutex) = 0;
  bool writer GUARDED_BY(mutex) = false;
  WaitList<RwHold> queue GUARDED_BY(mutex);

  bool can_read_now() const REQUIRES(mutex) { return !writer && queue.empty(); }
  bool can_write_now() const REQUIRES(mutex) { return !writer && readers == 0 && queue.empty(); }

  // Under the lock: moves the requests that may enter now from the head of
  // the queue into `granted`, taking their holds.
  void admit(WaitChain<RwHold>& granted) REQUIRES(mutex) {
    while (!writer && !queue.empty()) {
      auto* head = queue.front();
      if (head->tag == kWriter) {
        if (readers != 0) return;
        writer = true;
        granted.push_back(queue.pop_front());
        return;
      }
      ++readers;
      granted.push_back(queue.pop_front());
    }
  }

  void complete_granted(WaitChain<RwHold>& granted) {
    while (auto* w = granted.pop_front()) w->complete({}, RwHold(shared_from_this(), w->tag == kWriter));
  }

  void release(bool exclusive) {
    WaitChain<RwHold> granted;
    {
      SyncLock lock(mutex);
      if (exclusive) {
        writer = false;
      } else {
        --readers;
      }
      admit(granted);
    }
    complete_granted(granted);
  }

  // A cancelled writer at the head may have been holding back readers.
  void cancel_wait(Waiter<RwHold>* node) {
    WaitChain<RwHold> granted;
    {
      SyncLock lock(mutex);
      if (!queue.remove(node)) return;
      admit(granted);
    }
    node->complete(asio::error::operation_aborted, RwHold{});
    complete_granted(granted);
  }
};

RwHold& RwHold::operator=(RwHold&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

RwHold::~RwHold() { release(); }

void RwHold::release() {
  if (auto st = std::move(state_)) st->release(exclusive_);
}

}  // namespace detail

RwLock::RwLock() : state_(std::make_shared<detail::RwState>()) {}

std::optional<ReadGuard> RwLock::try_read() {
  SyncLock lock(state_->mutex);
  if (!state_->can_read_now()) return std::nullopt;
  ++state_->readers;
  return ReadGuard(detail::RwHold(state_, false));
}

std::optional<WriteGuard> RwLock::try_write() {
  SyncLock lock(state_->mutex);
  if (!state_->can_write_now()) return std::nullopt;
  state_->writer = true;
  return WriteGuard(detail::RwHold(state_, true));
}

namespace {

asio::awaitable<detail::RwHold> acquire(std::shared_ptr<detail::RwState> st, bool exclusive) {
  {
    SyncLock lock(st->mutex);
    if (exclusive ? st->can_write_now() : st->can_read_now()) {
      if (exclusive) {
        st->writer = true;
      } else {
        ++st->readers;
      }
      co_return detail::RwHold(st, exclusive);
    }
  }
  co_return co_await detail::park<detail::RwHold>(st.get(), [&](detail::Waiter<detail::RwHold>* node) {
    node->tag = exclusive ? detail::kWriter : detail::kReader;
    detail::WaitChain<detail::RwHold> granted;
    {
      SyncLock lock(st->mutex);
      st->queue.push_back(node);
      st->admit(granted);
    }
    st->complete_granted(granted);
  });
}

asio::awaitable<ReadGuard> acquire_read(std::shared_ptr<detail::RwState> st) {
  co_return ReadGuard(co_await acquire(std::move(st), false));
}

asio::awaitable<WriteGuard> acquire_write(std::shared_ptr<detail::RwState> st) {
  co_return WriteGuard(co_await acquire(std::move(st), true));
}

}  // namespace

asio::awaitable<ReadGuard> RwLock::read() { return acquire_read(state_); }

asio::awaitable<WriteGuard> RwLock::write() { return acquire_write(state_); }

}  // namespace sorvane::async
