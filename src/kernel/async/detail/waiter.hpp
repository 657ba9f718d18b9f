#pragma once
// Wait queues shared by the async primitives.
//
// A coroutine that has to wait parks a node in its primitive's FIFO queue.
// Whoever releases the resource unlinks the node under the primitive's lock
// and completes it after dropping that lock; the completion is posted to the
// waiting coroutine's executor, never run inline, so a waker never resumes
// foreign code while it holds state of its own. Anything handed over (a lock
// guard, a value) travels as a completion argument: if the coroutine is torn
// down before it resumes, the argument's destructor gives the resource back.
//
// Cancellation: the node installs itself in the coroutine's cancellation
// slot, so an abort reaches a parked wait. The slot is only touched on the
// coroutine's own executor (a strand per task), as Asio requires.
//
// Shutdown: a parked node is also registered with its executor's execution
// context. When the context is destroyed, every wait still parked is
// cancelled and its coroutine dropped with the context, as Asio does with
// its own pending operations; otherwise a frame waiting on a primitive that
// the frame itself keeps alive would never be freed.

#include "kernel/async/thread_annotations.hpp"
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvane::async::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

template <class... Args>
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  // Resumes the waiting coroutine with the result and gives the node up.
  // Called at most once, by whoever unlinked the node, with no lock held.
  virtual void complete(ErrorCode ec, Args... args) = 0;

  // Per-wait data of the primitive, pointing into the waiting frame (which
  // stays alive while the node is parked).
  void* context = nullptr;
  unsigned tag = 0;

  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool linked = false;
};

// Nodes taken out of a queue for waking, outside the owner's lock. Such
// nodes are no longer "linked": a cancellation that races with the wake-up
// finds nothing to unlink and leaves them to the waker.
template <class... Args>
class WaitChain {
 public:
  using Node = Waiter<Args...>;

  WaitChain() = default;
  WaitChain(const WaitChain&) = delete;
  WaitChain& operator=(const WaitChain&) = delete;
  WaitChain(WaitChain&& other) noexcept
      : head_(std::exchange(other.head_, nullptr)), tail_(std::exchange(other.tail_, nullptr)) {}
  WaitChain& operator=(WaitChain&& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    return *this;
  }

  bool empty() const noexcept { return head_ == nullptr; }

  // `n` must not be linked in any queue.
  void push_back(Node* n) noexcept {
    n->next = nullptr;
    (tail_ ? tail_->next : head_) = n;
    tail_ = n;
  }

  Node* pop_front() noexcept {
    Node* n = head_;
    if (n) {
      head_ = n->next;
      if (!head_) tail_ = nullptr;
      n->next = nullptr;
    }
    return n;
  }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

// Intrusive FIFO of parked nodes. Not synchronised: the owner's lock guards it.
template <class... Args>
class WaitList {
 public:
  using Node = Waiter<Args...>;

  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  Node* front() const noexcept { return head_; }

  void push_back(Node* n) noexcept {
    n->prev = tail_;
    n->next = nullptr;
    n->linked = true;
    if (tail_) {
      tail_->next = n;
    } else {
      head_ = n;
    }
    tail_ = n;
    ++size_;
  }

  Node* pop_front() noexcept {
    Node* n = head_;
    if (n) remove(n);
    return n;
  }

  // Unlinks the node if it is still queued here.
  bool remove(Node* n) noexcept {
    if (!n->linked) return false;
    (n->prev ? n->prev->next : head_) = n->next;
    (n->next ? n->next->prev : tail_) = n->prev;
    n->prev = n->next = nullptr;
    n->linked = false;
    --size_;
    return true;
  }

  // Unlinks every node, in order, for waking outside the lock.
  WaitChain<Args...> take_all() noexcept {
    WaitChain<Args...> out;
    while (Node* n = pop_front()) out.push_back(n);
    return out;
  }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::size_t size_ = 0;
};

// The part of a parked node that the shutdown registry sees.
class Parked {
 public:
  virtual void cancel_for_shutdown() = 0;

 protected:
  ~Parked() = default;

 private:
  friend class ParkedRegistry;
  Parked* reg_prev_ = nullptr;
  Parked* reg_next_ = nullptr;
  bool registered_ = false;
};

// Per execution context: the waits parked on our primitives.
class ParkedRegistry final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkedRegistry(asio::execution_context& context);
  ParkedRegistry(const ParkedRegistry&) = delete;
  ParkedRegistry& operator=(const ParkedRegistry&) = delete;

  void add(Parked* p);
  void remove(Parked* p);

 private:
  void shutdown() override;

  SyncMutex mutex_;
  Parked* head_ GUARDED_BY(mutex_) = nullptr;
};

ParkedRegistry* registry_for(const asio::any_io_executor& ex);

// Whether `ex` is a strand that the calling thread is running in.
bool on_strand(const asio::any_io_executor& ex);

// The node of one parked coroutine. Owner::cancel_wait(Waiter<Args...>*)
// unlinks the node on cancellation (if still queued) and completes it with
// operation_aborted.
template <class Owner, class Handler, class... Args>
class WaiterOp final : public Waiter<Args...>, public Parked {
 public:
  WaiterOp(Handler&& handler, Owner* owner) : handler_(std::move(handler)), owner_(owner) {}
  ~WaiterOp() override {
    if (registry_) registry_->remove(this);
  }

  void arm() {
    // The slot and the completion must never run at once: a parked
    // coroutine runs on a strand (every task does).
    assert(on_strand(asio::get_associated_executor(handler_)));
    slot_ = asio::get_associated_cancellation_slot(handler_);
    if (slot_.is_connected()) slot_.template emplace<Canceller>(owner_, this);
    registry_ = registry_for(asio::get_associated_executor(handler_));
    if (registry_) registry_->add(this);
  }

  // An owner that must treat shutdown apart from an abort says so with
  // shutdown_wait().
  void cancel_for_shutdown() override {
    if constexpr (requires(Waiter<Args...>* node) { owner_->shutdown_wait(node); }) {
      owner_->shutdown_wait(this);
    } else {
      owner_->cancel_wait(this);
    }
  }

  void complete(ErrorCode ec, Args... args) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [self = std::unique_ptr<WaiterOp>(this), ec, ... args = std::move(args)]() mutable {
      if (self->slot_.is_connected()) self->slot_.clear();
      Handler handler(std::move(self->handler_));
      self.reset();
      std::move(handler)(ec, std::move(args)...);
    });
  }

 private:
  struct Canceller {
    Owner* owner;
    Waiter<Args...>* node;
    void operator()(asio::cancellation_type_t) const { owner->cancel_wait(node); }
  };

  Handler handler_;
  Owner* owner_;
  asio::cancellation_slot slot_;
  ParkedRegistry* registry_ = nullptr;
};

// Suspends the calling coroutine on `owner`. `enqueue(Waiter<Args...>*)`
// either completes the node at once or parks it under the owner's lock.
// Yields the completion arguments; an error (operation_aborted on
// cancellation) is thrown as boost::system::system_error.
template <class... Args, class Owner, class Enqueue>
auto park(Owner* owner, Enqueue enqueue) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(ErrorCode, Args...)>(
      [owner](auto handler, Enqueue enq) {
        using Op = WaiterOp<Owner, std::decay_t<decltype(handler)>, Args...>;
        auto* op = new Op(std::move(handler), owner);
        op->arm();
        enq(static_cast<Waiter<Args...>*>(op));
      },
      asio::use_awaitable, std::move(enqueue));
}

// The end of a cancel_wait: `unlink()` takes the owner's lock and removes
// the node if it is still queued; the wait then ends with operation_aborted
// and `values` as its result.
template <class... Args, class Unlink, class... Values>
void end_cancelled(Waiter<Args...>* node, Unlink&& unlink, Values&&... values) {
  if (unlink()) node->complete(asio::error::operation_aborted, std::forward<Values>(values)...);
}

}  // namespace sorvane::async::detail
