#pragma once
// The toolbox engine shared by the engine loop and the commands: the engine
// core behind a blocking lock, the configuration lock, and the change signal.
//
// Lock order: the toolbox slot, then timer_config_lock (may be held across a
// database call), then the core lock. The core lock is taken only through
// with_core(), whose function runs synchronously, so it can never be held
// across an await, a statement or an emit.

#include <mutex>
#include <type_traits>
#include <utility>

#include "feature/toolbox/engine/types.hpp"
#include "kernel/async/mutex.hpp"
#include "kernel/async/notify.hpp"

#include <boost/asio/awaitable.hpp>

namespace sorvane::toolbox {

class ToolboxEngine {
 public:
  explicit ToolboxEngine(EngineCore core = {}) : core_(std::move(core)) {}
  ToolboxEngine(const ToolboxEngine&) = delete;
  ToolboxEngine& operator=(const ToolboxEngine&) = delete;

  // Runs `f(core)` under the core lock; `f` must not be a coroutine.
  template <class F>
  auto with_core(F&& f) -> std::invoke_result_t<F&, EngineCore&> {
    static_assert(!IsAwaitable<std::invoke_result_t<F&, EngineCore&>>::value, "the core lock cannot cross an await");
    std::lock_guard lock(core_mutex_);
    return f(core_);
  }

  // FIFO; serialises every read and read-modify-write of the stored
  // configuration.
  async::Mutex& timer_config_lock() { return timer_config_lock_; }

  // A notify-one signal: one raised while nobody waits is kept; several
  // count as one.
  void raise_change() { change_.notify_one(); }
  async::Notify& change_signal() { return change_; }

 private:
  template <class T>
  struct IsAwaitable : std::false_type {};
  template <class T, class E>
  struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

  std::mutex core_mutex_;
  EngineCore core_;
  async::Mutex timer_config_lock_;
  async::Notify change_;
};

}  // namespace sorvane::toolbox
