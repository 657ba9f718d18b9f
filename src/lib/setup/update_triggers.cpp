#include "lib/setup/update_triggers.hpp"

#include "kernel/logging/log.hpp"

#include <cerrno>
#include <ctime>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sorvane::setup {
namespace {

void warn_failed_open(std::string_view source, std::uint32_t code) {
  SLOG_WARN(kTriggersTarget, "native automatic update trigger registration failed open", {"source", source},
            {"error_code", code});
}

void try_wake(Wake& wake) {
  // Dropped when a wake-up is already waiting.
  auto ignored = wake.try_send(std::monostate{});
  (void)ignored;
}

// A thread that waits on a stop descriptor besides its own work.
class StoppableThread {
 public:
  bool open_stop() {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return stop_fd_ >= 0;
  }
  void run(std::function<void(int stop_fd)> body) { thread_ = std::thread([this, body = std::move(body)] { body(stop_fd_); }); }
  void stop() {
    if (stop_fd_ < 0) return;
    std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    ::close(stop_fd_);
    stop_fd_ = -1;
  }
  ~StoppableThread() { stop(); }

 private:
  int stop_fd_ = -1;
  std::thread thread_;
};

// Asks the kernel for its routes; true when the main table holds a default
// route of either family.
std::optional<bool> has_default_route() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    rtmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.rtm_family = AF_UNSPEC;
  if (::send(fd, &request, sizeof request, 0) < 0) {
    ::close(fd);
    return std::nullopt;
  }
  bool found = false;
  alignas(nlmsghdr) char buffer[16384];
  for (bool done = false; !done;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto left = static_cast<std::uint32_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
      if (route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN && route->rtm_type == RTN_UNICAST) {
        found = true;
      }
    }
  }
  ::close(fd);
  return found;
}

class NetlinkRouteSource final : public NotificationSource {
 public:
  std::expected<void, std::uint32_t> start(std::function<void(std::uint32_t)> notify) override {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return std::unexpected(static_cast<std::uint32_t>(errno));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !thread_.open_stop()) {
      auto code = static_cast<std::uint32_t>(errno);
      ::close(fd);
      return std::unexpected(code);
    }
    fd_ = fd;
    thread_.run([fd, notify = std::move(notify)](int stop_fd) {
      auto report = [&] {
        auto found = has_default_route();
        if (found) notify(*found ? 3 : 1);
      };
      report();  // the current state, once
      char buffer[8192];
      for (;;) {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        if (fds[1].revents == 0) continue;
        // Everything that queued up is one change.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        report();
      }
    });
    return {};
  }
  void stop() override {
    thread_.stop();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~NetlinkRouteSource() override { stop(); }

 private:
  int fd_ = -1;
  StoppableThread thread_;
};

std::chrono::nanoseconds clock_gap() {
  timespec boot{}, mono{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  ::clock_gettime(CLOCK_MONOTONIC, &mono);
  auto ns = [](const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); };
  return ns(boot) - ns(mono);
}

class ResumeDetector final : public NotificationSource {
 public:
  explicit ResumeDetector(std::chrono::milliseconds interval) : interval_(interval) {}
  std::expected<void, std::uint32_t> start(std::function<void(std::uint32_t)> notify) override {
    if (!thread_.open_stop()) return std::unexpected(static_cast<std::uint32_t>(errno));
    thread_.run([interval = interval_, notify = std::move(notify)](int stop_fd) {
      auto last = clock_gap();
      for (;;) {
        pollfd stop{stop_fd, POLLIN, 0};
        int ready = ::poll(&stop, 1, static_cast<int>(interval.count()));
        if (ready > 0) return;
        auto now = clock_gap();
        if (resumed_between(last, now)) notify(18);
        last = now;
      }
    });
    return {};
  }
  void stop() override { thread_.stop(); }
  ~ResumeDetector() override { stop(); }

 private:
  std::chrono::milliseconds interval_;
  StoppableThread thread_;
};

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> StandInTriggerSink::network_recovered() { co_return std::expected<void, std::string>{}; }
boost::asio::awaitable<std::expected<void, std::string>> StandInTriggerSink::system_resumed() { co_return std::expected<void, std::string>{}; }

void on_network_connectivity_hint(NetworkHintContext* context, std::uint32_t level) {
  if (context == nullptr) return;
  if (level == 1 || level == 2 || level == 5) {
    context->connectivity.exchange(2);
  } else if (level == 3 || level == 4) {
    if (context->connectivity.exchange(1) == 2) context->recovered.store(true);
  }
  try_wake(context->wake);
}

std::uint32_t on_power_resume(PowerResumeContext* context, std::uint32_t type) {
  if (context != nullptr && (type == 6 || type == 7 || type == 8 || type == 18)) try_wake(context->wake);
  return 0;
}

boost::asio::awaitable<void> run_network_recovered_trigger(async::Receiver<std::monostate> wakes,
                                                           std::shared_ptr<UpdateTriggerSink> sink,
                                                           std::shared_ptr<NetworkHintContext> context) {
  while (co_await wakes.receive()) {
    if (!context->recovered.exchange(false)) continue;
    auto asked = co_await sink->network_recovered();
    if (!asked) SLOG_WARN(kTriggersTarget, "network-recovered update trigger failed open", {"error_code", asked.error()});
  }
}

boost::asio::awaitable<void> run_system_resumed_trigger(async::Receiver<std::monostate> wakes,
                                                        std::shared_ptr<UpdateTriggerSink> sink) {
  while (co_await wakes.receive()) {
    auto asked = co_await sink->system_resumed();
    if (!asked) SLOG_WARN(kTriggersTarget, "system-resumed update trigger failed open", {"error_code", asked.error()});
  }
}

std::unique_ptr<NotificationSource> netlink_route_source() { return std::make_unique<NetlinkRouteSource>(); }
std::unique_ptr<NotificationSource> resume_detector_source(std::chrono::milliseconds interval) {
  return std::make_unique<ResumeDetector>(interval);
}

bool resumed_between(std::chrono::nanoseconds earlier_gap, std::chrono::nanoseconds later_gap) {
  return later_gap - earlier_gap > std::chrono::seconds(5);
}

UpdateTriggerRegistrations::~UpdateTriggerRegistrations() {
  if (network) network->stop();
  if (power) power->stop();
  for (const auto& task : tasks) task.abort();
}

UpdateTriggerRegistrations register_native_update_triggers(const boost::asio::any_io_executor& executor,
                                                           std::shared_ptr<UpdateTriggerSink> sink,
                                                           const TriggerSources& sources) {
  UpdateTriggerRegistrations out;
  out.tasks.reserve(2);
  {
    auto channel = async::Channel<std::monostate>::create(1);
    auto context = std::make_shared<NetworkHintContext>(std::move(channel.sender));
    auto source = sources.network();
    auto started = source->start([context](std::uint32_t level) { on_network_connectivity_hint(context.get(), level); });
    if (!started) {
      warn_failed_open("network_connectivity_hint", started.error());
    } else {
      out.tasks.push_back(async::spawn(executor, "update.trigger.network",
                                       [wakes = std::move(channel.receiver), sink, context]() mutable {
                                         return run_network_recovered_trigger(std::move(wakes), sink, context);
                                       }));
      out.network = std::move(source);
    }
  }
  {
    auto channel = async::Channel<std::monostate>::create(1);
    auto context = std::make_shared<PowerResumeContext>(std::move(channel.sender));
    auto source = sources.power();
    auto started = source->start([context](std::uint32_t type) { on_power_resume(context.get(), type); });
    if (!started) {
      warn_failed_open("suspend_resume", started.error());
    } else {
      out.tasks.push_back(async::spawn(executor, "update.trigger.resume", [wakes = std::move(channel.receiver),
                                                                          sink]() mutable {
        return run_system_resumed_trigger(std::move(wakes), sink);
      }));
      out.power = std::move(source);
    }
  }
  return out;
}

}  // namespace sorvane::setup
