#pragma once
// The display of the signed-in session, where readers outside the tracker
// (the pages' commands) find it. Sign-in puts up each session's display; the
// board does not keep it alive, so it is gone once the session's parts are
// dropped at its end. It stays up between the session's poll loops, and
// where the desktop cannot be tracked it says so itself.

#include <memory>
#include <mutex>

#include "feature/focus/engine/display.hpp"

namespace sorvane::focus_assembly {

class DisplayBoard {
 public:
  void show(const std::shared_ptr<const focus::FocusDisplay>& display) {
    std::lock_guard lock(mutex_);
    display_ = display;
  }
  // None once the session that made it has ended.
  std::shared_ptr<const focus::FocusDisplay> current() const {
    std::lock_guard lock(mutex_);
    return display_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const focus::FocusDisplay> display_;
};

}  // namespace sorvane::focus_assembly
