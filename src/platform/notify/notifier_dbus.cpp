#include "platform/notify/notifier.hpp"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

namespace sorvane::platform::notify {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The D-Bus error name of a failed step: the one the peer sent, else the one
// sd-bus gives the errno.
std::string unavailable(const sd_bus_error* error, int r) {
  std::string text(kUnavailablePrefix);
  if (error != nullptr && sd_bus_error_is_set(error) && error->name != nullptr) return text + error->name;
  sd_bus_error mapped{};
  sd_bus_error_set_errno(&mapped, r < 0 ? -r : r);
  text += mapped.name != nullptr ? mapped.name : "org.freedesktop.DBus.Error.Failed";
  sd_bus_error_free(&mapped);
  return text;
}

struct BusError {
  sd_bus_error e{};
  ~BusError() { sd_bus_error_free(&e); }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

class SessionNotifier final : public DesktopNotifier {
 public:
  explicit SessionNotifier(SessionNotifierOptions options)
      : options_(options), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run_signals(); });
  }

  ~SessionNotifier() override {
    stop_ = true;
    wake();
    thread_.join();
    std::lock_guard lock(mutex_);
    drop_bus_locked();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  std::expected<std::vector<std::string>, std::string> capabilities() override {
    std::vector<std::string> out;
    auto called = call("GetCapabilities", [](sd_bus_message*) { return 0; },
                       [&](sd_bus_message* reply) {
                         int r = sd_bus_message_enter_container(reply, 'a', "s");
                         if (r < 0) return r;
                         const char* cap = nullptr;
                         while ((r = sd_bus_message_read(reply, "s", &cap)) > 0) out.emplace_back(cap);
                         if (r < 0) return r;
                         return sd_bus_message_exit_container(reply);
                       });
    if (!called) return std::unexpected(std::move(called.error()));
    return out;
  }

  std::expected<std::uint32_t, std::string> notify(const Notification& n) override {
    std::uint32_t id = 0;
    auto called = call(
        "Notify",
        [&](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "susss", n.app_name.c_str(), n.replaces_id, "", n.summary.c_str(),
                                        n.body.c_str());
          if (r < 0) return r;
          if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return r;
          for (const auto& [key, label] : n.actions) {
            if ((r = sd_bus_message_append(m, "ss", key.c_str(), label.c_str())) < 0) return r;
          }
          if ((r = sd_bus_message_close_container(m)) < 0) return r;
          if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
          if ((r = sd_bus_message_append(m, "{sv}", "suppress-sound", "b", n.suppress_sound ? 1 : 0)) < 0) return r;
          if (!n.desktop_entry.empty()) {
            if ((r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", n.desktop_entry.c_str())) < 0) return r;
          }
          if ((r = sd_bus_message_close_container(m)) < 0) return r;
          return sd_bus_message_append(m, "i", n.expire_timeout_ms);
        },
        [&](sd_bus_message* reply) { return sd_bus_message_read(reply, "u", &id); });
    if (!called) return std::unexpected(std::move(called.error()));
    return id;
  }

  std::expected<void, std::string> close(std::uint32_t id) override {
    return call("CloseNotification", [&](sd_bus_message* m) { return sd_bus_message_append(m, "u", id); },
                [](sd_bus_message*) { return 0; });
  }

  void set_events(NotifierEvents events) override {
    {
      std::lock_guard lock(events_mutex_);
      events_ = std::move(events);
    }
    // Subscribing now means a click on the first notification is heard.
    std::lock_guard lock(mutex_);
    std::string ignored;
    connect_locked(ignored);
  }

 private:
  // One method call: `fill` appends the arguments, `read` takes the reply.
  template <class Fill, class Read>
  std::expected<void, std::string> call(const char* method, Fill&& fill, Read&& read) {
    std::expected<void, std::string> out;
    {
      std::lock_guard lock(mutex_);
      std::string failure;
      if (!connect_locked(failure)) return std::unexpected(std::move(failure));
      Message m;
      BusError error;
      Message reply;
      int r = sd_bus_message_new_method_call(bus_, &m.m, kService, kPath, kInterface, method);
      if (r >= 0) r = fill(m.m);
      if (r >= 0) {
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(options_.call_limit).count();
        r = sd_bus_call(bus_, m.m, static_cast<std::uint64_t>(usec), &error.e, &reply.m);
      }
      if (r >= 0) r = read(reply.m);
      if (r < 0) {
        out = std::unexpected(unavailable(&error.e, r));
        // A broken connection is made anew by the next call.
        if (sd_bus_is_open(bus_) <= 0) drop_bus_locked();
      }
    }
    // Signals that came in during the call wait in the connection's queue.
    wake();
    return out;
  }

  bool connect_locked(std::string& failure) {
    if (bus_ != nullptr) return true;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
      failure = unavailable(nullptr, r);
      return false;
    }
    // The bus delivers these only from the owner of the service's name.
    r = sd_bus_match_signal(bus, nullptr, kService, kPath, kInterface, "ActionInvoked", &on_action, this);
    if (r >= 0) r = sd_bus_match_signal(bus, nullptr, kService, kPath, kInterface, "NotificationClosed", &on_closed, this);
    if (r < 0) {
      failure = unavailable(nullptr, r);
      sd_bus_flush_close_unref(bus);
      return false;
    }
    bus_ = bus;
    wake();
    return true;
  }

  void drop_bus_locked() {
    if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  static int on_action(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    auto* me = static_cast<SessionNotifier*>(self);
    std::lock_guard lock(me->events_mutex_);
    if (me->events_.action_invoked) me->events_.action_invoked(id, key);
    return 0;
  }

  static int on_closed(sd_bus_message* m, void* self, sd_bus_error*) {
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
    auto* me = static_cast<SessionNotifier*>(self);
    std::lock_guard lock(me->events_mutex_);
    if (me->events_.closed) me->events_.closed(id, reason);
    return 0;
  }

  // Dispatches the signals until the notifier goes away.
  void run_signals() {
    while (!stop_) {
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
      int timeout_ms = -1;
      {
        std::lock_guard lock(mutex_);
        if (bus_ != nullptr) {
          int r = 0;
          while ((r = sd_bus_process(bus_, nullptr)) > 0) {
          }
          if (r < 0) {
            drop_bus_locked();
          } else {
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
            std::uint64_t until = UINT64_MAX;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
              timespec now{};
              ::clock_gettime(CLOCK_MONOTONIC, &now);
              const std::uint64_t now_us =
                  static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
              timeout_ms = until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, INT_MAX));
            }
          }
        }
      }
      const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout_ms);
      if (n < 0 && errno != EINTR) break;
      std::uint64_t drained = 0;
      (void)!::read(wake_fd_, &drained, sizeof drained);
    }
  }

  const SessionNotifierOptions options_;
  const int wake_fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // the connection
  sd_bus* bus_ = nullptr;
  std::mutex events_mutex_;
  NotifierEvents events_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<DesktopNotifier> open_session_notifier(SessionNotifierOptions options) {
  return std::make_shared<SessionNotifier>(options);
}

}  // namespace sorvane::platform::notify
