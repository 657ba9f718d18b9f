#pragma once

// What the focus sync loop publishes about itself, and its wake-up: the
// status page reads the one, "focus_force_sync" signals the other.

#include <mutex>

#include "feature/focus/model/reply_forms.hpp"
#include "kernel/async/notify.hpp"

namespace sorvane::focus::sync {

class FocusSyncLoopStatus {
 public:
  void publish(FocusSyncRuntime status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void mark_stopped() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // "stopped" once marked so (or once the session closed, as the caller says).
  FocusSyncRuntime read(bool session_closed) const {
    std::lock_guard lock(mutex_);
    if (session_closed || stopped_) return FocusSyncRuntime{FocusSyncPhase::stopped, std::nullopt, std::nullopt};
    return status_;
  }
  // Repeated signals before the loop waits again count as one.
  async::Notify& wakeup() { return wakeup_; }

 private:
  mutable std::mutex mutex_;
  FocusSyncRuntime status_;
  bool stopped_ = false;
  async::Notify wakeup_;
};

}  // namespace sorvane::focus::sync
