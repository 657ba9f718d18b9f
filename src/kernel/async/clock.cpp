#include "kernel/async/clock.hpp"
#include "kernel/async/thread_annotations.hpp"

#include "kernel/async/detail/waiter.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace sorvane::async {

namespace asio = boost::asio;

Clock::Instant saturating_add(Clock::Instant t, Clock::Duration d) {
  using Rep = Clock::Duration::rep;
  const Rep base = t.time_since_epoch().count();
  Rep sum = 0;
  if (__builtin_add_overflow(base, d.count(), &sum)) {
    return d.count() > 0 ? Clock::Instant::max() : Clock::Instant::min();
  }
  return Clock::Instant(Clock::Duration(sum));
}

asio::awaitable<void> Clock::sleep(Duration d) { return sleep_until(deadline_after(d)); }

Clock::Instant Clock::deadline_after(Duration d) const { return saturating_add(now(), d); }

Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

struct ManualClockState {
  // Tags telling the two kinds of parked node apart.
  static constexpr unsigned kTimer = 1;
  static constexpr unsigned kSleeperWait = 2;

  mutable SyncMutex mutex;
  Clock::Instant now GUARDED_BY(mutex);
  Clock::WallTime wall GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
  // Equal keys keep insertion order, which gives FIFO among equal deadlines.
  std::multimap<Clock::Instant, Waiter<>*> timers GUARDED_BY(mutex);
  // Waits for a number of sleepers; context points at the wanted count.
  WaitList<> sleeper_waits GUARDED_BY(mutex);

  void cancel_wait(Waiter<>* node) {
    {
      SyncLock lock(mutex);
      const bool removed = node->tag == kTimer ? unlink_timer(node) : sleeper_waits.remove(node);
      if (!removed) return;
    }
    node->complete(asio::error::operation_aborted);
  }

  bool unlink_timer(Waiter<>* node) REQUIRES(mutex) {
    if (!node->linked) return false;
    auto [first, last] = timers.equal_range(*static_cast<const Clock::Instant*>(node->context));
    for (auto it = first; it != last; ++it) {
      if (it->second == node) {
        timers.erase(it);
        node->linked = false;
        return true;
      }
    }
    return false;
  }

  // Takes the sleeper waits that the current number of timers satisfies.
  WaitChain<> satisfied_sleeper_waits() REQUIRES(mutex) {
    WaitChain<> ready;
    for (Waiter<>* w = sleeper_waits.front(); w != nullptr;) {
      Waiter<>* next = w->next;
      if (*static_cast<const std::size_t*>(w->context) <= timers.size()) {
        sleeper_waits.remove(w);
        ready.push_back(w);
      }
      w = next;
    }
    return ready;
  }
};

namespace {
void complete_all(WaitChain<>& list) {
  while (Waiter<>* w = list.pop_front()) w->complete({});
}
}  // namespace

}  // namespace detail

ManualClock::ManualClock(Instant start, WallTime wall) : state_(std::make_shared<detail::ManualClockState>()) {
  state_->now = start;
  state_->wall = wall;
}

ManualClock::~ManualClock() {
  std::vector<detail::Waiter<>*> parked;
  detail::WaitChain<> waits;
  {
    SyncLock lock(state_->mutex);
    state_->closed = true;
    for (auto& [deadline, node] : state_->timers) {
      node->linked = false;
      parked.push_back(node);
    }
    state_->timers.clear();
    waits = state_->sleeper_waits.take_all();
  }
  for (auto* node : parked) node->complete(asio::error::operation_aborted);
  while (auto* w = waits.pop_front()) w->complete(asio::error::operation_aborted);
}

Clock::Instant ManualClock::now() const {
  SyncLock lock(state_->mutex);
  return state_->now;
}

Clock::WallTime ManualClock::wall_now() const {
  SyncLock lock(state_->mutex);
  return state_->wall;
}

namespace {

asio::awaitable<void> manual_sleep(std::shared_ptr<detail::ManualClockState> st, Clock::Instant deadline) {
  {
    SyncLock lock(st->mutex);
    if (deadline <= st->now) co_return;
  }
  co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
    node->context = &deadline;
    node->tag = detail::ManualClockState::kTimer;
    SyncUniqueLock lock(st->mutex);
    if (st->closed) {
      lock.unlock();
      node->complete(asio::error::operation_aborted);
      return;
    }
    if (deadline <= st->now) {
      lock.unlock();
      node->complete({});
      return;
    }
    st->timers.emplace(deadline, node);
    node->linked = true;
    auto ready = st->satisfied_sleeper_waits();
    lock.unlock();
    detail::complete_all(ready);
  });
}

asio::awaitable<void> manual_wait_for_sleepers(std::shared_ptr<detail::ManualClockState> st, std::size_t n) {
  {
    SyncLock lock(st->mutex);
    if (st->timers.size() >= n) co_return;
  }
  co_await detail::park<>(st.get(), [&](detail::Waiter<>* node) {
    node->context = &n;
    node->tag = detail::ManualClockState::kSleeperWait;
    SyncUniqueLock lock(st->mutex);
    if (st->timers.size() >= n) {
      lock.unlock();
      node->complete({});
      return;
    }
    st->sleeper_waits.push_back(node);
  });
}

}  // namespace

asio::awaitable<void> ManualClock::sleep_until(Instant deadline) { return manual_sleep(state_, deadline); }

asio::awaitable<void> ManualClock::wait_for_sleepers(std::size_t n) { return manual_wait_for_sleepers(state_, n); }

void ManualClock::advance(Duration d) {
  // Monotonic time never goes back.
  d = std::max(d, Duration::zero());
  std::vector<detail::Waiter<>*> due;
  {
    SyncLock lock(state_->mutex);
    state_->now = saturating_add(state_->now, d);
    state_->wall += std::chrono::duration_cast<WallTime::duration>(d);
    auto end = state_->timers.upper_bound(state_->now);
    for (auto it = state_->timers.begin(); it != end; ++it) {
      it->second->linked = false;
      due.push_back(it->second);
    }
    state_->timers.erase(state_->timers.begin(), end);
  }
  for (auto* node : due) node->complete({});
}

void ManualClock::set_wall_time(WallTime t) {
  SyncLock lock(state_->mutex);
  state_->wall = t;
}

std::size_t ManualClock::sleepers() const {
  SyncLock lock(state_->mutex);
  return state_->timers.size();
}

}  // namespace sorvane::async
