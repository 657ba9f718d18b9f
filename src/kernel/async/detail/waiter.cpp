#include "kernel/async/detail/waiter.hpp"
#include "kernel/async/thread_annotations.hpp"

#include <boost/asio/strand.hpp>

namespace sorvane::async::detail {

asio::execution_context::id ParkedRegistry::id;

ParkedRegistry::ParkedRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

void ParkedRegistry::add(Parked* p) {
  SyncLock lock(mutex_);
  p->reg_prev_ = nullptr;
  p->reg_next_ = head_;
  if (head_) head_->reg_prev_ = p;
  head_ = p;
  p->registered_ = true;
}

void ParkedRegistry::remove(Parked* p) {
  SyncLock lock(mutex_);
  if (!p->registered_) return;
  (p->reg_prev_ ? p->reg_prev_->reg_next_ : head_) = p->reg_next_;
  if (p->reg_next_) p->reg_next_->reg_prev_ = p->reg_prev_;
  p->reg_prev_ = p->reg_next_ = nullptr;
  p->registered_ = false;
}

void ParkedRegistry::shutdown() {
  // The context no longer runs anything, so a node taken off the list stays
  // alive until the context drops what its cancellation posts.
  for (;;) {
    Parked* p = nullptr;
    {
      SyncLock lock(mutex_);
      p = head_;
      if (!p) return;
      head_ = p->reg_next_;
      if (head_) head_->reg_prev_ = nullptr;
      p->reg_prev_ = p->reg_next_ = nullptr;
      p->registered_ = false;
    }
    p->cancel_for_shutdown();
  }
}

ParkedRegistry* registry_for(const asio::any_io_executor& ex) {
  if (!ex) return nullptr;
  return &asio::use_service<ParkedRegistry>(asio::query(ex, asio::execution::context));
}

bool on_strand(const asio::any_io_executor& ex) {
  const auto* strand = ex.target<asio::strand<asio::any_io_executor>>();
  return strand != nullptr && strand->running_in_this_thread();
}

}  // namespace sorvane::async::detail
