#pragma once
// A desktop of the test's own: an Xvfb server started for the test (it
// tells its display number through -displayfd, and listens on no TCP port),
// a small window manager stand-in that advertises and sets the active
// window, and test programs with one window each.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane::testing::x11 {

class XvfbServer {
 public:
  // Starts a server on a free display; `screen` is "WxHxD".
  explicit XvfbServer(std::string screen = "1280x1024x24");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  void pause();   // SIGSTOP
  void resume();  // SIGCONT
  // Kills the server and waits for it to end.
  void kill();
  // Starts a new server on the same display number.
  void restart();

 private:
  void start(const std::string& display_arg);
  std::string screen_;
  std::string display_;
  pid_t pid_ = -1;
};

// The window manager's part that the focus tracker relies on.
class WindowManagerStandIn {
 public:
  explicit WindowManagerStandIn(const std::string& display);
  ~WindowManagerStandIn();

  // Makes the window the active one (and raises it).
  void activate(std::uint32_t window);
  // Sets _NET_ACTIVE_WINDOW to a raw value (None, the root, a stale id).
  void set_active_value(std::uint32_t value);
  void remove_active_property();
  std::uint32_t root() const { return root_; }
  xcb_connection_t* connection() const { return c_; }

  // The screen saver, as a user's idle desktop would start it.
  void force_screen_saver(bool active);

  // A window of this (the test's) process.
  std::uint32_t create_own_window(std::uint32_t color);

  // Round trip: every request so far has been handled.
  void sync();

 private:
  xcb_atom_t atom(const char* name);
  xcb_connection_t* c_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t check_window_ = 0;
  xcb_atom_t net_active_window_ = 0;
};

struct WindowOptions {
  std::string cls = "focus-test";
  std::string title = "window";
  std::uint32_t color = 0x336699;
  std::string size = "200x150";
  std::string pos = "10,10";
  std::vector<std::string> extra;  // further arguments of the test program
};

// One copy of the test program on the display.
class TestWindow {
 public:
  TestWindow(const std::string& display, const WindowOptions& options, const std::string& program = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  std::uint32_t window() const { return window_; }
  pid_t pid() const { return pid_; }
  // Ends the program (and with it its window) and waits for it.
  void close();
  // The program's own first output line when it could not make a window.
  const std::string& refusal() const { return refusal_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint32_t window_ = 0;
  std::string refusal_;
};

// The test program's path.
std::string test_window_program();

}  // namespace sorvane::testing::x11
