#pragma once
// The process's alert state: the registry of delivered alerts (so that a
// later click on a notification or card finds its alert), the id counter,
// the per-tag session watchers, the pop-up queue with its layout signal,
// the alert thread, and the desktop services they all use. Registered once
// at start-up and never removed.

#include "feature/alert/alert.hpp"
#include "feature/alert/dialog.hpp"
#include "feature/alert/native.hpp"
#include "feature/alert/sounds.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/json/codec.hpp"
#include "platform/notify/audio.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/notify/presence.hpp"
#include "platform/reveal/reveal.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvane::alert {

inline constexpr std::size_t kRegistryLimit = 64;
inline constexpr std::size_t kPopupLimit = 3;

// What the alerts use of the machine, injected so that tests script it.
struct AlertPorts {
  std::shared_ptr<platform::notify::DesktopNotifier> notifier;
  std::shared_ptr<platform::notify::AudioSink> sink;
  std::shared_ptr<platform::notify::PresenceProvider> presence;
  std::shared_ptr<FileDialog> dialog;
  std::shared_ptr<platform::reveal::Launcher> launcher;
  // The desktop's settings program, when installed.
  std::function<std::optional<std::filesystem::path>()> find_settings_program;
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;
  // The program's folder in the local application data ("sounds" and
  // "cache" live there); none when it cannot be found.
  std::optional<std::filesystem::path> app_dir;
  std::string app_id;
  SystemSounds system_sounds;
  // How the alert thread is started (tests make it fail).
  std::function<std::thread(std::function<void()>)> start_thread;
};

// The desktop's own services for the program `app_id`, its folder `app_dir`.
AlertPorts desktop_ports(std::shared_ptr<async::Clock> clock, async::BlockingPool blocking,
                         std::optional<std::filesystem::path> app_dir, std::string app_id);

// One card of the alert pop-up.
struct PopupButton {
  AlertAction action = AlertAction::dismiss;
  std::string label;
  bool operator==(const PopupButton&) const = default;
};

struct PopupCard {
  std::uint32_t id = 0;
  AlertKind kind = AlertKind::test;
  std::string source;
  std::string title;
  std::string body;
  std::vector<PopupButton> buttons;
  std::string close_label;
  std::vector<PopupBadge> badges;
  std::string tag;  // stays on this side: never sent to the page
  bool operator==(const PopupCard&) const = default;
};

constexpr auto json_form(json::Tag<PopupButton>) {
  using T = PopupButton;
  return json::record<T>("PopupButton", json::field<&T::action>("action"), json::field<&T::label>("label"));
}

// The tag stays on this side.
constexpr auto json_form(json::Tag<PopupCard>) {
  using T = PopupCard;
  return json::record<T>("AlertPopupItemDto", json::field<&T::id>("id"), json::field<&T::kind>("kind"),
                         json::field<&T::source>("source"), json::field<&T::title>("title"),
                         json::field<&T::body>("body"), json::field<&T::buttons>("buttons"),
                         json::field<&T::close_label>("close_label"), json::field<&T::badges>("badges"));
}

class AlertState {
 public:
  AlertState(AlertPorts ports, boost::asio::any_io_executor executor);
  ~AlertState();
  AlertState(const AlertState&) = delete;
  AlertState& operator=(const AlertState&) = delete;

  const AlertPorts& ports() const { return ports_; }
  async::Clock& clock() const { return *ports_.clock; }
  AlertThread& native() { return thread_; }
  // The "sounds" folder of the program's folder.
  std::optional<std::filesystem::path> sounds_dir() const;

  // ---- The registry ------------------------------------------------------------
  // Takes the next id and keeps a copy of the alert under it: first drops
  // every entry of the same tag, then the oldest when 64 remain.
  std::uint64_t register_alert(const Alert& alert);
  void unregister_alert(std::uint64_t id);
  std::optional<Alert> find_registered_alert(std::uint64_t id) const;
  std::vector<std::uint64_t> registered_ids() const;

  // ---- Session watchers ---------------------------------------------------------
  // Keeps the watcher of the tag, aborting the one it replaces.
  void keep_watcher(const std::string& tag, async::TaskHandle watcher);
  std::size_t watcher_count() const;

  // ---- Background tasks -------------------------------------------------------------
  // The tasks the pop-up and the actions start (automatic closes, watches,
  // re-shows, actions), kept until they end so that they can be awaited and
  // are aborted when the state goes.
  void keep_task(async::TaskHandle task);
  std::vector<async::TaskHandle> running_tasks() const;

  // ---- The pop-up queue -----------------------------------------------------------
  // Drops the cards of the same tag; refuses an achievement while 3 others
  // remain; appends; keeps the newest 3.
  bool enqueue_popup_card(PopupCard card);
  std::vector<PopupCard> popup_queue() const;
  std::size_t popup_count() const;
  // Whether a card of the id is queued.
  bool popup_queued(std::uint32_t id) const;
  // Removes the cards of the id; whether any went.
  bool remove_popup_cards(std::uint32_t id);

  // The page's placements: each one counts and wakes every waiting show.
  async::WatchReceiver<std::uint64_t> listen_layout() const { return layout_.subscribe(); }
  std::uint64_t layout_count() const { return layout_counter_.load(); }
  void count_layout() { layout_counter_.fetch_add(1); }
  void fire_layout() { layout_.send(layout_counter_.load()); }

 private:
  struct Entry {
    std::uint64_t id = 0;
    Alert alert;
  };

  AlertPorts ports_;
  boost::asio::any_io_executor executor_;
  AlertThread thread_;

  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex registry_mutex_;
  std::deque<Entry> registry_;
  mutable std::mutex watchers_mutex_;
  std::unordered_map<std::string, async::TaskHandle> watchers_;
  mutable std::mutex tasks_mutex_;
  std::vector<async::TaskHandle> tasks_;
  mutable std::mutex queue_mutex_;
  std::vector<PopupCard> queue_;
  async::WatchSender<std::uint64_t> layout_;
  std::atomic<std::uint64_t> layout_counter_{0};
};

}  // namespace sorvane::alert
