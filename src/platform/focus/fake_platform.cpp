#include "platform/focus/fake_platform.hpp"

namespace sorvane::platform::focus {

class FakeFocusPlatform::Queries final : public ProcessQueries {
 public:
  explicit Queries(FakeFocusPlatform& owner) : owner_(owner) {}

  std::optional<std::pair<ProcessHandle, std::string>> process_image_path(Pid pid) override {
    std::lock_guard lock(owner_.mutex_);
    auto it = owner_.processes_.find(pid);
    if (it == owner_.processes_.end() || it->second.path_hidden || !it->second.alive->load()) return std::nullopt;
    return std::pair{ProcessHandle(std::shared_ptr<const std::atomic<bool>>(it->second.alive)), it->second.path};
  }
  std::optional<std::string> process_exe_name(Pid pid) override {
    std::lock_guard lock(owner_.mutex_);
    auto it = owner_.processes_.find(pid);
    if (it == owner_.processes_.end() || !it->second.alive->load() || it->second.exe_name.empty()) {
      return std::nullopt;
    }
    return it->second.exe_name;
  }
  ExecutableNames version_names(const std::string& path) override {
    return display_name_from_version_info(std::nullopt, path);
  }

 private:
  FakeFocusPlatform& owner_;
};

namespace {
class FakeWatch final : public SessionWatch {};
}  // namespace

FakeFocusPlatform::FakeFocusPlatform(Pid own_pid) : own_pid_(own_pid), queries_(std::make_shared<Queries>(*this)) {}

void FakeFocusPlatform::set_foreground(WindowId window, Pid pid, std::string title, std::string executable) {
  std::lock_guard lock(mutex_);
  foreground_ = ForegroundFacts{window, pid, pid, std::move(title)};
  auto& p = processes_[pid];
  if (p.path.empty()) {
    p.exe_name = executable.substr(executable.find_last_of('/') == std::string::npos ? 0
                                                                                     : executable.find_last_of('/') + 1);
    p.path = std::move(executable);
  }
}

void FakeFocusPlatform::clear_foreground() {
  std::lock_guard lock(mutex_);
  foreground_.reset();
}

void FakeFocusPlatform::set_window_facts(WindowId window, WindowFacts facts) {
  std::lock_guard lock(mutex_);
  windows_[window].facts = facts;
}

void FakeFocusPlatform::set_idle(std::optional<std::uint32_t> idle_ms) {
  std::lock_guard lock(mutex_);
  idle_ms_ = idle_ms;
}

void FakeFocusPlatform::fail_next_samples(int n) {
  std::lock_guard lock(mutex_);
  failing_ = n;
}

void FakeFocusPlatform::lock(bool locked, std::uint32_t) {
  std::lock_guard lock(mutex_);
  if (flags_) flags_->locked.store(locked);
}

void FakeFocusPlatform::disconnect(bool disconnected) {
  std::lock_guard lock(mutex_);
  if (flags_) flags_->disconnected.store(disconnected);
}

void FakeFocusPlatform::suspend(std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  if (flags_) note_suspend(*flags_, tick);
}

void FakeFocusPlatform::resume() {
  std::lock_guard lock(mutex_);
  if (flags_) note_resume(*flags_);
}

void FakeFocusPlatform::display_change(bool on, std::uint32_t tick) {
  std::lock_guard lock(mutex_);
  if (flags_) note_display_state(*flags_, on ? 1 : 0, tick);
}

void FakeFocusPlatform::set_process(Pid pid, std::string path, std::string exe_name) {
  std::lock_guard lock(mutex_);
  auto& p = processes_[pid];
  p.path = std::move(path);
  p.exe_name = std::move(exe_name);
  p.path_hidden = false;
  p.alive = std::make_shared<std::atomic<bool>>(true);
}

void FakeFocusPlatform::exit_process(Pid pid) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(pid);
  if (it != processes_.end()) it->second.alive->store(false);
}

void FakeFocusPlatform::hide_process_path(Pid pid) {
  std::lock_guard lock(mutex_);
  processes_[pid].path_hidden = true;
}

void FakeFocusPlatform::set_window_pixels(WindowId window, Rect rect, std::vector<std::uint8_t> bgrx,
                                          std::optional<Rect> frame) {
  std::lock_guard lock(mutex_);
  Window& w = windows_[window];
  w.rect = rect;
  w.frame = frame;
  w.bgrx = std::move(bgrx);
  w.render_fails = false;
}

void FakeFocusPlatform::fail_render(WindowId window) {
  std::lock_guard lock(mutex_);
  windows_[window].render_fails = true;
}

int FakeFocusPlatform::samples_taken() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

DesktopSample FakeFocusPlatform::sample() {
  std::lock_guard lock(mutex_);
  ++samples_;
  if (failing_ > 0) {
    --failing_;
    return {};
  }
  return {foreground_, idle_ms_};
}

std::unique_ptr<SessionWatch> FakeFocusPlatform::start_session_watch(std::shared_ptr<SessionWatchFlags> flags) {
  std::lock_guard lock(mutex_);
  flags_ = std::move(flags);
  return std::make_unique<FakeWatch>();
}

std::expected<CapturedImage, ScreenshotError> FakeFocusPlatform::capture_foreground(std::optional<Pid> trigger) {
  std::lock_guard lock(mutex_);
  if (!foreground_) return std::unexpected(ScreenshotError{ScreenshotError::Kind::no_foreground_window, {}});
  const Window& w = windows_[foreground_->window];
  if (auto refusal = capture_refusal(trigger, foreground_->process_id, own_pid_, w.facts)) {
    return std::unexpected(*refusal);
  }
  CaptureGeometry g;
  if (auto refusal = capture_geometry(w.rect, std::nullopt, w.frame, g)) return std::unexpected(*refusal);
  if (w.render_fails) return std::unexpected(ScreenshotError::skipped(std::string(skip_text::capture_failed)));
  auto image = crop_bgrx(w.bgrx.data(), w.bgrx.size(), g);
  if (!image) return std::unexpected(ScreenshotError::skipped(std::string(skip_text::conversion_failed)));
  return std::move(*image);
}

}  // namespace sorvane::platform::focus

namespace sorvane::platform::focus {

std::shared_ptr<ProcessQueries> FakeFocusPlatform::process_queries() { return queries_; }

}  // namespace sorvane::platform::focus
