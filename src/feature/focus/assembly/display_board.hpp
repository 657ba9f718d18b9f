#pragma once
// The display of the session being tracked, where readers outside the
// tracker (the pages' commands) find it. The poll loop puts it up with the
// session's token and takes it down when the session ends; a display whose
// session was cancelled is never handed out.

#include <memory>
#include <mutex>
#include <optional>

#include "feature/focus/engine/display.hpp"
#include "kernel/async/cancellation.hpp"

namespace sorvane::focus_assembly {

class DisplayBoard {
 public:
  void show(std::shared_ptr<const focus::FocusDisplay> display, async::CancellationToken session) {
    std::lock_guard lock(mutex_);
    display_ = std::move(display);
    session_ = std::move(session);
  }
  // Only the display still shown: a newer session's stays.
  void take_down(const focus::FocusDisplay* display) {
    std::lock_guard lock(mutex_);
    if (display_.get() != display) return;
    display_.reset();
    session_.reset();
  }
  std::shared_ptr<const focus::FocusDisplay> current() const {
    std::lock_guard lock(mutex_);
    if (!display_ || !session_ || session_->is_cancelled()) return nullptr;
    return display_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const focus::FocusDisplay> display_;
  std::optional<async::CancellationToken> session_;
};

}  // namespace sorvane::focus_assembly
