#pragma once
// The toolbox of the signed-in account as the commands reach it: the context
// in its slot, the runtime with the account's toolbox tasks, and the
// process-wide flag that remembers whether the toolbox page is active.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/toolbox/engine/engine.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/rwlock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/sync/signals.hpp"

namespace sorvane::toolbox {

struct ToolboxContextGeneric {
  ids::Uuid user_id;
  session::SessionCommitGate gate;
  std::shared_ptr<ToolboxEngine> engine;
  // The sync loop's active flag (every publication counts) and wake-ups.
  std::shared_ptr<sync::SyncSignals> sync;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> cipher;
  // Wall time of every command and stamp.
  std::shared_ptr<async::Clock> clock;
  // Calendar-linked starts run one at a time.
  std::shared_ptr<async::Mutex> calendar_start_lock = std::make_shared<async::Mutex>();
  // The todo and custom reminder commands, from their load to their last
  // write, so that neither a write nor the limit of 8 is lost to a race.
  std::shared_ptr<async::Mutex> records_lock = std::make_shared<async::Mutex>();
  // Made when the context is published.
  ids::Uuid instance_id;

  // Signals the sync loop that records changed.
  void wake_sync() const {
    if (sync) sync->notify_changed();
  }
};

// A shared optional value behind a fair reader-writer lock: commands hold the
// read lock for their whole run, assembly and teardown take the write lock
// to fill or empty it. Copies address the same slot.
template <class T>
class GuardedSlot {
  struct State {
    async::RwLock lock;
    std::optional<T> value;
  };

 public:
  class [[nodiscard]] ReadGuard {
   public:
    ReadGuard() = default;
    explicit operator bool() const noexcept { return state_ && state_->value.has_value(); }
    const T& operator*() const noexcept { return *state_->value; }
    const T* operator->() const noexcept { return &*state_->value; }
    void release() {
      guard_.unlock();
      state_.reset();
    }

   private:
    friend class GuardedSlot;
    ReadGuard(std::shared_ptr<State> state, async::ReadGuard guard) : state_(std::move(state)), guard_(std::move(guard)) {}
    std::shared_ptr<State> state_;
    async::ReadGuard guard_;
  };

  class [[nodiscard]] WriteGuard {
   public:
    std::optional<T>& operator*() const noexcept { return state_->value; }
    std::optional<T>* operator->() const noexcept { return &state_->value; }

   private:
    friend class GuardedSlot;
    WriteGuard(std::shared_ptr<State> state, async::WriteGuard guard)
        : state_(std::move(state)), guard_(std::move(guard)) {}
    std::shared_ptr<State> state_;
    async::WriteGuard guard_;
  };

  GuardedSlot() : state_(std::make_shared<State>()) {}

  boost::asio::awaitable<ReadGuard> read() const { return read_state(state_); }
  boost::asio::awaitable<WriteGuard> write() const { return write_state(state_); }
  // A copy, the lock released before it returns.
  boost::asio::awaitable<std::optional<T>> get() const {
    auto held = co_await read();
    if (!held) co_return std::nullopt;
    co_return *held;
  }

 private:
  static boost::asio::awaitable<ReadGuard> read_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.read();
    co_return ReadGuard(std::move(st), std::move(guard));
  }
  static boost::asio::awaitable<WriteGuard> write_state(std::shared_ptr<State> st) {
    auto guard = co_await st->lock.write();
    co_return WriteGuard(std::move(st), std::move(guard));
  }

  std::shared_ptr<State> state_;
};

class ToolboxStateSlot : public GuardedSlot<ToolboxContextGeneric> {};

// The account's toolbox tasks: [engine, sync], and their token.
struct ToolboxRuntime {
  std::vector<async::TaskHandle> tasks;
  async::CancellationToken token;
};
class ToolboxRuntimeSlot : public GuardedSlot<ToolboxRuntime> {};

// Whether the toolbox page said it is active; carried to the next sign-in's
// context unless a sign-out ran in between.
struct ToolboxActiveFlag {
  std::shared_ptr<std::atomic<bool>> value = std::make_shared<std::atomic<bool>>(false);
  bool get() const { return value->load(); }
  void set(bool v) const { value->store(v); }
};

}  // namespace sorvane::toolbox
