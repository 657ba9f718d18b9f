#include "notify_server.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvane::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr auto kWaitLimit = std::chrono::seconds(30);

// One hint's value as "<type>:<text>".
int read_variant(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
  switch (contents[0]) {
    case 'b': {
      int b = 0;
      r = sd_bus_message_read(m, "b", &b);
      out = std::string("b:") + (b ? "true" : "false");
      break;
    }
    case 's': {
      const char* s = nullptr;
      r = sd_bus_message_read(m, "s", &s);
      out = std::string("s:") + (s ? s : "");
      break;
    }
    case 'i': {
      std::int32_t i = 0;
      r = sd_bus_message_read(m, "i", &i);
      out = "i:" + std::to_string(i);
      break;
    }
    default:
      r = sd_bus_message_skip(m, contents);
      out = std::string(contents) + ":?";
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

std::unique_ptr<NotifyServer> NotifyServer::start() {
  std::unique_ptr<NotifyServer> server(new NotifyServer());
  if (sd_bus_open_user(&server->bus_) < 0) return nullptr;
  if (sd_bus_add_object(server->bus_, nullptr, kPath, &NotifyServer::on_call, server.get()) < 0) return nullptr;
  if (sd_bus_request_name(server->bus_, kName, 0) < 0) return nullptr;
  server->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server->thread_ = std::thread([s = server.get()] { s->run(); });
  return server;
}

NotifyServer::~NotifyServer() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  for (sd_bus_message* m : held_) sd_bus_message_unref(m);
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void NotifyServer::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void NotifyServer::run() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      work.swap(work_);
    }
    for (auto& w : work) w();
    int r = 0;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0},
                     {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    std::uint64_t drained = 0;
    (void)!::read(wake_fd_, &drained, sizeof drained);
  }
}

int NotifyServer::on_call(sd_bus_message* m, void* self, sd_bus_error*) {
  return static_cast<NotifyServer*>(self)->handle(m);
}

int NotifyServer::handle(sd_bus_message* m) {
  if (sd_bus_message_is_method_call(m, kInterface, "GetCapabilities")) {
    std::vector<std::string> caps;
    {
      std::lock_guard lock(mutex_);
      ++capability_calls_;
      caps = capabilities_;
      changed_.notify_all();
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& c : caps) {
      if (r >= 0) r = sd_bus_message_append(reply, "s", c.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
  }
  if (sd_bus_message_is_method_call(m, kInterface, "Notify")) return handle_notify(m);
  if (sd_bus_message_is_method_call(m, kInterface, "CloseNotification")) {
    std::uint32_t id = 0;
    int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) return r;
    {
      std::lock_guard lock(mutex_);
      closed_by_call_.push_back(id);
      changed_.notify_all();
    }
    // As desktops do: the closed notification is announced.
    sd_bus_emit_signal(bus_, kPath, kInterface, "NotificationClosed", "uu", id, 3u);
    return sd_bus_reply_method_return(m, "");
  }
  if (sd_bus_message_is_method_call(m, kInterface, "GetServerInformation")) {
    return sd_bus_reply_method_return(m, "ssss", "recording", "sorvane-tests", "1", "1.2");
  }
  return 0;
}

int NotifyServer::handle_notify(sd_bus_message* m) {
  Received got;
  const char* app = nullptr;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  int r = sd_bus_message_read(m, "susss", &app, &got.replaces_id, &icon, &summary, &body);
  if (r < 0) return r;
  got.app_name = app;
  got.summary = summary;
  got.body = body;
  if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
  for (;;) {
    const char* key = nullptr;
    const char* label = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r <= 0) break;
    if ((r = sd_bus_message_read(m, "s", &label)) <= 0) break;
    got.actions.emplace_back(key, label);
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    std::string value;
    if ((r = read_variant(m, value)) < 0) return r;
    got.hints[key] = value;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  if ((r = sd_bus_message_read(m, "i", &got.expire_timeout)) < 0) return r;

  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    got.id = got.replaces_id != 0 ? got.replaces_id : ++last_id_;
    received_.push_back(got);
    hold = holding_;
    if (hold) {
      held_.push_back(sd_bus_message_ref(m));
      held_ids_.push_back(got.id);
    }
    changed_.notify_all();
  }
  if (hold) return 1;
  return sd_bus_reply_method_return(m, "u", got.id);
}

void NotifyServer::set_capabilities(std::vector<std::string> capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = std::move(capabilities);
}

void NotifyServer::hold_answers(bool on) {
  std::vector<sd_bus_message*> held;
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    holding_ = on;
    if (on) return;
    held.swap(held_);
    ids.swap(held_ids_);
  }
  post([held, ids] {
    for (std::size_t i = 0; i < held.size(); ++i) {
      sd_bus_reply_method_return(held[i], "u", ids[i]);
      sd_bus_message_unref(held[i]);
    }
  });
}

void NotifyServer::emit_action(std::uint32_t id, const std::string& action) {
  post([this, id, action] { sd_bus_emit_signal(bus_, kPath, kInterface, "ActionInvoked", "us", id, action.c_str()); });
}

void NotifyServer::emit_closed(std::uint32_t id, std::uint32_t reason) {
  post([this, id, reason] { sd_bus_emit_signal(bus_, kPath, kInterface, "NotificationClosed", "uu", id, reason); });
}

std::vector<NotifyServer::Received> NotifyServer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::uint32_t> NotifyServer::closed_by_call() {
  std::lock_guard lock(mutex_);
  return closed_by_call_;
}

int NotifyServer::capability_calls() {
  std::lock_guard lock(mutex_);
  return capability_calls_;
}

std::vector<NotifyServer::Received> NotifyServer::wait_received(std::size_t n) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWaitLimit, [&] { return received_.size() >= n; });
  return received_;
}

std::vector<std::uint32_t> NotifyServer::wait_closed_by_call(std::size_t n) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWaitLimit, [&] { return closed_by_call_.size() >= n; });
  return closed_by_call_;
}

void NotifyServer::wait_held() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWaitLimit, [&] { return !held_.empty(); });
}

}  // namespace sorvane::test
