#include "feature/alert/state.hpp"

#include "kernel/async/task.hpp"

#include <algorithm>
#include <cstdlib>

namespace sorvane::alert {

AlertPorts desktop_ports(std::shared_ptr<async::Clock> clock, async::BlockingPool blocking,
                         std::optional<std::filesystem::path> app_dir, std::string app_id) {
  AlertPorts p{
      .notifier = platform::notify::open_session_notifier(),
      .sink = platform::notify::open_pulse_sink(std::string(kNotificationAppName)),
      .presence = std::make_shared<platform::notify::DesktopPresence>(),
      .dialog = std::make_shared<EnvironmentFileDialog>(),
      .launcher = std::make_shared<platform::reveal::ProcessLauncher>(),
      .find_settings_program =
          [] {
            const char* path = std::getenv("PATH");
            return platform::reveal::find_program("gnome-control-center", path ? path : "");
          },
      .clock = std::move(clock),
      .blocking = std::move(blocking),
      .app_dir = std::move(app_dir),
      .app_id = std::move(app_id),
      .system_sounds = {},
      .start_thread = {},
  };
  return p;
}

namespace {

AlertThread::Ports thread_ports(const AlertPorts& ports, const boost::asio::any_io_executor& executor) {
  return {ports.notifier, ports.sink,
          [clock = ports.clock, executor](std::chrono::nanoseconds after, std::function<void()> due) {
            async::spawn(executor, "alert.sound_limit",
                         [clock, after, due = std::move(due)]() -> boost::asio::awaitable<void> {
                           co_await clock->sleep(after);
                           due();
                         })
                .detach();
          },
          ports.start_thread};
}

}  // namespace

AlertState::AlertState(AlertPorts ports, boost::asio::any_io_executor executor)
    : ports_(std::move(ports)),
      executor_(std::move(executor)),
      thread_(thread_ports(ports_, executor_)),
      layout_(async::Watch<std::uint64_t>::create(0).sender) {}

AlertState::~AlertState() {
  for (const async::TaskHandle& task : running_tasks()) task.abort();
  std::lock_guard lock(watchers_mutex_);
  for (auto& [_, watcher] : watchers_) watcher.abort();
}

void AlertState::keep_task(async::TaskHandle task) {
  std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const async::TaskHandle& t) { return t.is_finished(); });
  tasks_.push_back(std::move(task));
}

std::vector<async::TaskHandle> AlertState::running_tasks() const {
  std::lock_guard lock(tasks_mutex_);
  std::vector<async::TaskHandle> out;
  for (const async::TaskHandle& t : tasks_) {
    if (!t.is_finished()) out.push_back(t);
  }
  return out;
}

std::optional<std::filesystem::path> AlertState::sounds_dir() const {
  if (!ports_.app_dir) return std::nullopt;
  return *ports_.app_dir / "sounds";
}

std::uint64_t AlertState::register_alert(const Alert& alert) {
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  std::lock_guard lock(registry_mutex_);
  std::erase_if(registry_, [&](const Entry& e) { return e.alert.tag == alert.tag; });
  if (registry_.size() >= kRegistryLimit) registry_.pop_front();
  registry_.push_back({id, alert});
  return id;
}

void AlertState::unregister_alert(std::uint64_t id) {
  std::lock_guard lock(registry_mutex_);
  std::erase_if(registry_, [&](const Entry& e) { return e.id == id; });
}

std::optional<Alert> AlertState::find_registered_alert(std::uint64_t id) const {
  std::lock_guard lock(registry_mutex_);
  for (const Entry& e : registry_) {
    if (e.id == id) return e.alert;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> AlertState::registered_ids() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::uint64_t> ids;
  for (const Entry& e : registry_) ids.push_back(e.id);
  return ids;
}

void AlertState::keep_watcher(const std::string& tag, async::TaskHandle watcher) {
  async::TaskHandle older;
  {
    std::lock_guard lock(watchers_mutex_);
    async::TaskHandle& slot = watchers_[tag];
    older = std::exchange(slot, std::move(watcher));
  }
  if (older.valid()) older.abort();
}

std::size_t AlertState::watcher_count() const {
  std::lock_guard lock(watchers_mutex_);
  std::size_t running = 0;
  for (const auto& [_, w] : watchers_) running += w.valid() && !w.is_finished() ? 1 : 0;
  return running;
}

bool AlertState::enqueue_popup_card(PopupCard card) {
  std::lock_guard lock(queue_mutex_);
  std::erase_if(queue_, [&](const PopupCard& c) { return c.tag == card.tag; });
  if (card.kind == AlertKind::achievement && queue_.size() >= kPopupLimit) return false;
  queue_.push_back(std::move(card));
  while (queue_.size() > kPopupLimit) queue_.erase(queue_.begin());
  return true;
}

std::vector<PopupCard> AlertState::popup_queue() const {
  std::lock_guard lock(queue_mutex_);
  return queue_;
}

std::size_t AlertState::popup_count() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

bool AlertState::popup_queued(std::uint32_t id) const {
  std::lock_guard lock(queue_mutex_);
  return std::any_of(queue_.begin(), queue_.end(), [&](const PopupCard& c) { return c.id == id; });
}

bool AlertState::remove_popup_cards(std::uint32_t id) {
  std::lock_guard lock(queue_mutex_);
  return std::erase_if(queue_, [&](const PopupCard& c) { return c.id == id; }) > 0;
}

}  // namespace sorvane::alert
