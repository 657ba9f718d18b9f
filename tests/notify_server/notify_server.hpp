#pragma once
// A notification service of our own for tests: it takes the bus name
// "org.freedesktop.Notifications" on the session bus that the test runs in
// (dbus-run-session), records every call, answers the capabilities it is
// given, can keep its answers back, and sends the two signals on request.
// It serves on a thread of its own; every method here may be called from
// any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <systemd/sd-bus.h>

namespace sorvane::test {

class NotifyServer {
 public:
  struct Received {
    std::uint32_t id = 0;  // what the service answered
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string summary;
    std::string body;
    std::vector<std::pair<std::string, std::string>> actions;
    // Each hint's value as "<type>:<text>", for example "b:true", "s:x".
    std::map<std::string, std::string> hints;
    std::int32_t expire_timeout = 0;
  };

  // Takes the name; nothing when the bus or the name cannot be had.
  static std::unique_ptr<NotifyServer> start();
  ~NotifyServer();
  NotifyServer(const NotifyServer&) = delete;
  NotifyServer& operator=(const NotifyServer&) = delete;

  void set_capabilities(std::vector<std::string> capabilities);
  // While on, Notify calls are recorded but not answered; turning it off
  // answers those kept back.
  void hold_answers(bool on);

  // The signals, as a desktop sends them when the user acts.
  void emit_action(std::uint32_t id, const std::string& action);
  void emit_closed(std::uint32_t id, std::uint32_t reason);

  std::vector<Received> received();
  std::vector<std::uint32_t> closed_by_call();
  int capability_calls();
  // Each waits for the count (at most 30 s) and returns what there is.
  std::vector<Received> wait_received(std::size_t n);
  std::vector<std::uint32_t> wait_closed_by_call(std::size_t n);
  // Waits until a Notify call is being kept back.
  void wait_held();

 private:
  NotifyServer() = default;
  void run();
  void post(std::function<void()> work);
  static int on_call(sd_bus_message* m, void* self, sd_bus_error* error);
  int handle(sd_bus_message* m);
  int handle_notify(sd_bus_message* m);

  sd_bus* bus_ = nullptr;  // the server thread's
  int wake_fd_ = -1;
  std::thread thread_;
  bool stop_ = false;  // under mutex_

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> work_;
  std::vector<std::string> capabilities_{"actions", "body", "body-markup"};
  bool holding_ = false;
  std::vector<sd_bus_message*> held_;  // calls kept back, with their ids
  std::vector<std::uint32_t> held_ids_;
  std::vector<Received> received_;
  std::vector<std::uint32_t> closed_by_call_;
  int capability_calls_ = 0;
  std::uint32_t last_id_ = 0;
};

}  // namespace sorvane::test
