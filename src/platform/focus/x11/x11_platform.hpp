#pragma once
// The focus platform on an X11 desktop, over XCB.
//
// Foreground: the root's _NET_ACTIVE_WINDOW; its title from _NET_WM_NAME,
// else WM_NAME as Latin-1; its process from the server's X-Resource client
// id, else _NET_WM_PID when the window's machine is this one. Idle time from
// MIT-SCREEN-SAVER. Locks and the display's power from a thread of its own
// ("focus-session") on a connection of its own. Property values come from
// any client: they are read up to 4 KiB, never used as paths and never
// logged.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kernel/async/clock.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::platform::focus {

struct X11Options {
  // How long one sample waits for the server.
  std::chrono::milliseconds reply_budget{250};
  // How long opening a connection may take before it counts as failed.
  std::chrono::milliseconds connect_limit{2000};
  // How often the session watch reads the display's power state.
  std::chrono::milliseconds dpms_period{30'000};
  // Reconnecting after a lost connection: first after `reconnect_first`,
  // then doubling up to `reconnect_cap`.
  std::chrono::milliseconds reconnect_first{2000};
  std::chrono::milliseconds reconnect_cap{60'000};
  // Read pixels through shared memory when the server offers it.
  bool use_shm = true;
  // Test hooks: a reconnect attempt ended; the session watch wrote a flag.
  std::function<void()> on_connect_attempt;
  std::function<void()> on_session_change;
};

// The backend on `display`; fails when the server cannot be reached within
// the connect limit.
std::expected<std::unique_ptr<FocusPlatform>, std::string> open_x11_platform(const std::string& display,
                                                                            async::Clock& clock,
                                                                            X11Options options = {});

}  // namespace sorvane::platform::focus
