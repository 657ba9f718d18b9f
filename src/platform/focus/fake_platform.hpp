#pragma once
// An in-memory desktop that tests script: the window in front, idle time,
// locks, sleep and display changes, processes, failing reads and the pixels
// or render failure a capture gets.

#include <map>
#include <mutex>

#include "platform/focus/capture_rules.hpp"
#include "platform/focus/focus_platform.hpp"

namespace sorvane::platform::focus {

class FakeFocusPlatform final : public FocusPlatform {
 public:
  // `own_pid` is this program's process for the capture checks.
  explicit FakeFocusPlatform(Pid own_pid = 1);

  // ---- The desktop ----
  void set_foreground(WindowId window, Pid pid, std::string title, std::string executable);
  void clear_foreground();
  void set_window_facts(WindowId window, WindowFacts facts);
  void set_idle(std::optional<std::uint32_t> idle_ms);
  // The next `n` samples fail (no foreground, no idle time), as a desktop
  // that did not answer.
  void fail_next_samples(int n);

  // ---- Sessions and power: written to the watched flags ----
  void lock(bool locked, std::uint32_t tick);
  void disconnect(bool disconnected);
  void suspend(std::uint32_t tick);
  void resume();
  void display_change(bool on, std::uint32_t tick);

  // ---- Processes ----
  void set_process(Pid pid, std::string path, std::string exe_name);
  void exit_process(Pid pid);
  // Opening fails (no path); the process list still names it.
  void hide_process_path(Pid pid);

  // ---- Capture ----
  // A 32-bit BGRX bitmap of the window at `rect`; `frame` clips it.
  void set_window_pixels(WindowId window, Rect rect, std::vector<std::uint8_t> bgrx, std::optional<Rect> frame = {});
  void fail_render(WindowId window);

  int samples_taken() const;

  DesktopSample sample() override;
  std::unique_ptr<SessionWatch> start_session_watch(std::shared_ptr<SessionWatchFlags> flags) override;
  std::shared_ptr<ProcessQueries> process_queries() override;
  std::expected<CapturedImage, ScreenshotError> capture_foreground(std::optional<Pid> trigger) override;

 private:
  struct Process {
    std::string path;
    std::string exe_name;
    bool path_hidden = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  };
  struct Window {
    WindowFacts facts;
    Rect rect;
    std::optional<Rect> frame;
    std::vector<std::uint8_t> bgrx;
    bool render_fails = false;
  };
  class Queries;

  mutable std::mutex mutex_;
  Pid own_pid_;
  std::optional<ForegroundFacts> foreground_;
  std::optional<std::uint32_t> idle_ms_;
  int failing_ = 0;
  int samples_ = 0;
  std::map<Pid, Process> processes_;
  std::map<WindowId, Window> windows_;
  std::shared_ptr<SessionWatchFlags> flags_;
  std::shared_ptr<Queries> queries_;
};

}  // namespace sorvane::platform::focus
