#pragma once
// One open connection with what the backend needs of it, and opening one on
// a helper thread so that a slow server never blocks the caller.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/focus/x11/xcb_io.hpp"

namespace sorvane::platform::focus::x11 {

struct Link {
  ConnectionPtr conn;
  int screen_number = 0;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  Atoms atoms;
};

// Opens and prepares a connection, waiting at most `limit`.
std::optional<Link> open_link(const std::string& display, std::chrono::milliseconds limit);

// An opening in progress on a helper thread.
class LinkAttempt {
 public:
  LinkAttempt(const std::string& display, std::chrono::milliseconds limit, std::function<void()> on_done);
  // The outcome once the attempt has ended (a link, or none for a failure);
  // nothing while it still runs.
  std::optional<std::optional<Link>> try_take();

 private:
  struct State {
    std::mutex mutex;
    bool done = false;
    std::optional<Link> link;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sorvane::platform::focus::x11
