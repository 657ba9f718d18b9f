#pragma once
// Test doubles of the desktop's notification service, sound server and
// presence: scripted answers, everything recorded, and waits that end on
// the recorded event (or fail the test after a long limit).

#include "platform/notify/audio.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/notify/presence.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::platform::notify::testing {

inline constexpr std::chrono::seconds kWaitLimit{30};

class FakeNotifier final : public DesktopNotifier {
 public:
  struct Shown {
    std::uint32_t id = 0;
    Notification notification;
  };

  std::expected<std::vector<std::string>, std::string> capabilities() override {
    std::lock_guard lock(mutex_);
    ++capability_calls_;
    if (failure_) return std::unexpected(*failure_);
    return capabilities_;
  }

  std::expected<std::uint32_t, std::string> notify(const Notification& n) override {
    std::unique_lock lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    ++calls_waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    --calls_waiting_;
    const std::uint32_t id = n.replaces_id != 0 ? n.replaces_id : ++last_id_;
    shown_.push_back({id, n});
    changed_.notify_all();
    return id;
  }

  std::expected<void, std::string> close(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    closed_.push_back(id);
    changed_.notify_all();
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

  void set_events(NotifierEvents events) override {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
  }

  // ---- Scripting -------------------------------------------------------------
  void set_capabilities(std::vector<std::string> caps) {
    std::lock_guard lock(mutex_);
    capabilities_ = std::move(caps);
  }
  // Every call fails with this text; none: calls answer again.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  // While held, notify() waits (a service that does not answer).
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    holding_ = on;
    changed_.notify_all();
  }
  void wait_held_call() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return calls_waiting_ > 0; });
  }
  // The service's signals, as it would send them.
  void click(std::uint32_t id, std::string action) {
    NotifierEvents events = current_events();
    if (events.action_invoked) events.action_invoked(id, std::move(action));
  }
  void close_by_service(std::uint32_t id, std::uint32_t reason) {
    NotifierEvents events = current_events();
    if (events.closed) events.closed(id, reason);
  }

  // ---- Observing -------------------------------------------------------------
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  int capability_calls() {
    std::lock_guard lock(mutex_);
    return capability_calls_;
  }
  // Waits until `n` notifications were shown; all of them.
  std::vector<Shown> wait_shown(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return shown_.size() >= n; });
    return shown_;
  }
  std::vector<std::uint32_t> wait_closed(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return closed_.size() >= n; });
    return closed_;
  }

 private:
  NotifierEvents current_events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> capabilities_{"actions", "body", "body-markup"};
  std::optional<std::string> failure_;
  bool holding_ = false;
  int calls_waiting_ = 0;
  int capability_calls_ = 0;
  std::uint32_t last_id_ = 0;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_;
  NotifierEvents events_;
};

class RecordingSink final : public AudioSink {
 public:
  struct Played {
    std::shared_ptr<const std::string> wav;
    double gain = 0;
  };

  std::expected<void, std::string> play(std::shared_ptr<const std::string> wav, double gain,
                                        std::function<void(std::string)> on_failed) override {
    std::lock_guard lock(mutex_);
    log_.push_back("play");
    changed_.notify_all();
    if (failure_) return std::unexpected(*failure_);
    played_.push_back({std::move(wav), gain});
    on_failed_ = std::move(on_failed);
    return {};
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    log_.push_back("stop");
    changed_.notify_all();
  }

  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  // A failure of the sound that plays, as the server would report it.
  void fail_playing(std::string error) {
    std::function<void(std::string)> report;
    {
      std::lock_guard lock(mutex_);
      report = on_failed_;
    }
    if (report) report(std::move(error));
  }

  std::vector<Played> played() {
    std::lock_guard lock(mutex_);
    return played_;
  }
  // "play" and "stop", in the order they came.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::string> wait_log(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return log_.size() >= n; });
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> failure_;
  std::vector<Played> played_;
  std::vector<std::string> log_;
  std::function<void(std::string)> on_failed_;
};

class ScriptedPresence final : public PresenceProvider {
 public:
  NotificationPresence presence() override { return value.load(); }
  std::atomic<NotificationPresence> value{NotificationPresence::Normal};
};

}  // namespace sorvane::platform::notify::testing
