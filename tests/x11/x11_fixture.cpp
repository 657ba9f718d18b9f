#include "x11_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace sorvane::testing::x11 {

namespace {

// Reads one line from `fd`, blocking until it is complete (or the writer
// went away).
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    line += c;
  }
  return line;
}

pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions,
            const std::vector<std::string>& env_extra = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : env_extra) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  return pid;
}

}  // namespace

std::string test_window_program() { return SORVANE_FOCUS_TEST_WINDOW; }

XvfbServer::XvfbServer(std::string screen) : screen_(std::move(screen)) { start({}); }

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void XvfbServer::start(const std::string& display_arg) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's end of the pipe is descriptor 3 in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"Xvfb"};
  if (!display_arg.empty()) args.push_back(display_arg);
  for (const char* a : {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0"}) args.emplace_back(a);
  args.push_back(screen_);
  pid_ = spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  const std::string number = read_line(fds[0]);
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
}

void XvfbServer::pause() { ::kill(pid_, SIGSTOP); }
void XvfbServer::resume() { ::kill(pid_, SIGCONT); }

void XvfbServer::kill() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void XvfbServer::restart() { start(display_); }

WindowManagerStandIn::WindowManagerStandIn(const std::string& display) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot reach " + display);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  root_ = screen->root;
  net_active_window_ = atom("_NET_ACTIVE_WINDOW");
  check_window_ = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, check_window_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, check, XCB_ATOM_WINDOW, 32, 1, &check_window_);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, check_window_, check, XCB_ATOM_WINDOW, 32, 1, &check_window_);
  const std::string name = "focus-test-wm";
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, check_window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                      name.size(), name.data());
  const xcb_atom_t supported[] = {net_active_window_, atom("_NET_WM_NAME"), atom("_NET_WM_PID"),
                                  atom("_NET_SUPPORTING_WM_CHECK")};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                      std::size(supported), supported);
  set_active_value(XCB_NONE);
  sync();
}

WindowManagerStandIn::~WindowManagerStandIn() { xcb_disconnect(c_); }

xcb_atom_t WindowManagerStandIn::atom(const char* name) {
  auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

void WindowManagerStandIn::activate(std::uint32_t window) {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  set_active_value(window);
}

void WindowManagerStandIn::set_active_value(std::uint32_t value) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, net_active_window_, XCB_ATOM_WINDOW, 32, 1, &value);
  sync();
}

void WindowManagerStandIn::remove_active_property() {
  xcb_delete_property(c_, root_, net_active_window_);
  sync();
}

void WindowManagerStandIn::force_screen_saver(bool active) {
  xcb_force_screen_saver(c_, active ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
  sync();
}

std::uint32_t WindowManagerStandIn::create_own_window(std::uint32_t color) {
  const xcb_window_t w = xcb_generate_id(c_);
  const std::uint32_t values[] = {color};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 300, 300, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c_, w);
  sync();
  return w;
}

void WindowManagerStandIn::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

TestWindow::TestWindow(const std::string& display, const WindowOptions& o, const std::string& program) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char color[16];
  std::snprintf(color, sizeof color, "%06x", o.color);
  std::vector<std::string> args{program.empty() ? test_window_program() : program,
                                "--class", o.cls, "--title", o.title, "--color", color, "--size", o.size, "--pos",
                                o.pos};
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  pid_ = spawn(args, &actions, {"DISPLAY=" + display});
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  const std::string line = read_line(out[0]);
  ::close(out[0]);
  unsigned w = 0;
  int pid = 0;
  if (std::sscanf(line.c_str(), "window %u pid %d", &w, &pid) == 2) {
    window_ = w;
  } else {
    refusal_ = line.empty() ? "no output" : line;
  }
}

TestWindow::~TestWindow() { close(); }

void TestWindow::close() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace sorvane::testing::x11
