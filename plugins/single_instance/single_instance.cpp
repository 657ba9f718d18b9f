#include "single_instance/single_instance.hpp"

#include "kernel/json/text.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sorvane::single_instance {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "sorvane_client_lib::plugins::single_instance";

std::string errno_text(int err) { return std::strerror(err); }

bool make_address(const stdfs::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line feed, end of input or the deadline; the reply without
// its line feed, or none.
std::optional<std::string> read_reply(int fd, Clock::time_point deadline) {
  std::string got;
  char buffer[64];
  while (got.find('\n') == std::string::npos && got.size() < 64) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  auto nl = got.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  return got.substr(0, nl);
}

enum class Send : std::uint8_t { answered_ok, answered_otherwise, no_listener };

Send hand_off(const stdfs::path& socket_path, const std::string& line, std::chrono::milliseconds answer_wait) {
  sockaddr_un address;
  if (!make_address(socket_path, address)) return Send::no_listener;
  int fd = new_socket();
  if (fd < 0) return Send::no_listener;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Send::no_listener;
  }
  Send outcome = Send::answered_otherwise;
  if (send_all(fd, line)) {
    auto reply = read_reply(fd, Clock::now() + answer_wait);
    if (reply && *reply == "ok") outcome = Send::answered_ok;
  }
  ::close(fd);
  return outcome;
}

// A connection being read by the accept thread.
struct Connection {
  int fd;
  Clock::time_point deadline;
  std::string data;
};

}  // namespace

std::optional<stdfs::path> runtime_folder(std::string_view app_id, const std::optional<stdfs::path>& local_app_dir,
                                          const std::function<const char*(const char*)>& getenv_fn) {
  auto env = [&](const char* name) -> std::optional<stdfs::path> {
    const char* value = getenv_fn ? getenv_fn(name) : std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    stdfs::path path(value);
    // A relative folder would depend on where the start happened.
    if (!path.is_absolute()) return std::nullopt;
    return path;
  };
  if (auto own = env("SORVANE_RUNTIME_DIR")) return own;
  if (auto xdg = env("XDG_RUNTIME_DIR")) return *xdg / app_id;
  if (local_app_dir) return *local_app_dir / "run";
  return std::nullopt;
}

std::expected<void, std::string> prepare_runtime_folder(const stdfs::path& folder) {
  std::error_code ignored;
  stdfs::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot make the runtime folder: " + errno_text(errno));
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected("cannot read the runtime folder: " + errno_text(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected("the runtime folder is a link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected("the runtime folder is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected("the runtime folder belongs to another user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot make the runtime folder private: " + errno_text(errno));
  }
  return {};
}

std::string encode_handoff(const Handoff& handoff) {
  std::string line = "{\"v\":1,\"cwd\":";
  json::append_quoted(line, text::is_utf8(handoff.cwd) ? std::string_view(handoff.cwd) : std::string_view());
  line += ",\"args\":[";
  bool first = true;
  for (const std::string& arg : handoff.args) {
    if (!text::is_utf8(arg)) continue;
    if (!first) line += ',';
    first = false;
    json::append_quoted(line, arg);
  }
  line += "]}\n";
  return line;
}

std::expected<Handoff, std::string> decode_handoff(std::string_view line) {
  if (line.size() > kMaxHandoffBytes) return std::unexpected("hand-off too long");
  if (!text::is_utf8(line)) return std::unexpected("hand-off is not UTF-8");
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::unexpected("hand-off is not a JSON object");
  const json::Object& object = value->as_object();
  const json::Value* v = object.find("v");
  const json::Value* cwd = object.find("cwd");
  const json::Value* args = object.find("args");
  if (v == nullptr || v->kind() != json::Kind::u64 || v->as_u64() != 1) return std::unexpected("hand-off of another version");
  if (cwd == nullptr || !cwd->is_string() || args == nullptr || !args->is_array()) {
    return std::unexpected("hand-off without its fields");
  }
  Handoff handoff;
  handoff.cwd = std::string(cwd->as_string());
  for (const json::Value& arg : args->as_array()) {
    if (!arg.is_string()) return std::unexpected("hand-off argument is not a text");
    handoff.args.emplace_back(arg.as_string());
  }
  return handoff;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid();
}

Primary::Primary(int lock_fd, int listen_fd, stdfs::path socket_path, std::chrono::milliseconds stall_limit)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      stop_fd_(-1),
      socket_path_(std::move(socket_path)),
      stall_limit_(stall_limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    stop_fd_ = pipe_fds[1];
    thread_ = std::thread([this, read_end = pipe_fds[0]] {
      stop_fd_read_ = read_end;
      accept_loop();
      ::close(read_end);
    });
  }
}

Primary::~Primary() {
  if (stop_fd_ >= 0) {
    ::close(stop_fd_);  // the accept thread sees the end of the pipe
    if (thread_.joinable()) thread_.join();
  }
  // Still holding the lock: the socket is ours to remove.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void Primary::deliver_to(std::function<void(Handoff)> receiver) {
  std::deque<Handoff> queued;
  std::function<void(Handoff)> deliver;
  {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
    queued.swap(queued_);
    deliver = receiver_;
  }
  for (Handoff& handoff : queued) deliver(std::move(handoff));
}

void Primary::accept_loop() {
  std::vector<Connection> open;
  char buffer[4096];
  auto drop = [&](std::size_t i, std::string_view reason) {
    if (!reason.empty()) SLOG_WARN(kTarget, "single-instance hand-off dropped", {"reason", reason});
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({stop_fd_read_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const Connection& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(std::max<std::int64_t>(left, 0))
                            : std::min(timeout, static_cast<int>(std::max<std::int64_t>(left, 0)));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      for (const Connection& c : open) ::close(c.fd);
      return;
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (peer_is_same_user(fd)) {
          open.push_back({fd, Clock::now() + stall_limit_, {}});
        } else {
          SLOG_WARN(kTarget, "single-instance hand-off dropped", {"reason", "another user"});
          ::close(fd);
        }
      }
    }
    // Back to front, so that dropping one keeps the others' places.
    for (std::size_t i = fds.size(); i-- > 2;) {
      const std::size_t at = i - 2;
      if (at >= open.size() || fds[i].revents == 0) continue;
      ssize_t n = ::recv(open[at].fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        drop(at, "cut off");
        continue;
      }
      open[at].data.append(buffer, static_cast<std::size_t>(n));
      auto nl = open[at].data.find('\n');
      if (nl == std::string::npos) {
        if (open[at].data.size() > kMaxHandoffBytes) drop(at, "too long");
        continue;
      }
      auto handoff = decode_handoff(std::string_view(open[at].data).substr(0, nl));
      if (!handoff) {
        send_all(open[at].fd, "refused\n");
        drop(at, handoff.error());
        continue;
      }
      send_all(open[at].fd, "ok\n");
      drop(at, {});
      std::function<void(Handoff)> deliver;
      {
        std::lock_guard lock(mutex_);
        if (!receiver_) {
          queued_.push_back(std::move(*handoff));
          continue;
        }
        deliver = receiver_;
      }
      deliver(std::move(*handoff));
    }
    const auto after = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].deadline <= after) drop(i, "stalled");
    }
  }
}

struct Decider {
  static Decision become_primary(int lock_fd, const stdfs::path& socket_path, const Options& options) {
    // The lock is ours: whatever sits at the socket's name is a leftover.
    ::unlink(socket_path.c_str());
    sockaddr_un address;
    Decision d;
    d.outcome = Decision::Outcome::unusable;
    if (!make_address(socket_path, address)) {
      ::close(lock_fd);
      d.message = "the runtime folder's path is too long for a socket";
      return d;
    }
    int fd = new_socket();
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
      d.message = "cannot listen in the runtime folder: " + errno_text(errno);
      if (fd >= 0) ::close(fd);
      ::close(lock_fd);
      return d;
    }
    d.outcome = Decision::Outcome::primary;
    d.primary.reset(new Primary(lock_fd, fd, socket_path, options.stall_limit));
    return d;
  }
};

Decision decide(const Options& options, const Handoff& mine) {
  Decision d;
  if (auto prepared = prepare_runtime_folder(options.folder); !prepared) {
    d.message = prepared.error();
    return d;
  }
  const stdfs::path lock_path = options.folder / kLockName;
  const stdfs::path socket_path = options.folder / kSocketName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    d.message = "cannot open the instance lock: " + errno_text(errno);
    return d;
  }
  const std::string line = encode_handoff(mine);
  const auto give_up = Clock::now() + options.retry_for;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Decider::become_primary(lock_fd, socket_path, options);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(lock_fd);
      d.message = "cannot take the instance lock: " + errno_text(errno);
      return d;
    }
    switch (hand_off(socket_path, line, options.answer_wait)) {
      case Send::answered_ok:
        ::close(lock_fd);
        d.outcome = Decision::Outcome::handed_off;
        return d;
      case Send::answered_otherwise:
        ::close(lock_fd);
        d.outcome = Decision::Outcome::no_receiver;
        d.message = "the running instance did not take this start's arguments";
        return d;
      case Send::no_listener:
        break;
    }
    // The lock holder is starting up or stuck: never become a second
    // primary beside it.
    if (Clock::now() >= give_up) {
      ::close(lock_fd);
      d.outcome = Decision::Outcome::no_receiver;
      d.message = "another instance holds the lock but does not answer; not starting a second one";
      return d;
    }
    std::this_thread::sleep_for(options.retry_every);
  }
}

platform::Plugin single_instance_plugin(std::function<std::optional<Options>()> options, Handoff mine,
                                        std::function<void(int code)> end_process) {
  if (!end_process) end_process = [](int code) { std::_Exit(code); };
  return platform::Plugin{
      std::string(kPluginName),
      [options = std::move(options), mine = std::move(mine), end = std::move(end_process)](platform::Shell& shell) {
        std::optional<Options> chosen = options();
        Decision d;
        if (!chosen) {
          d.message = "no runtime folder: set XDG_RUNTIME_DIR, SORVANE_RUNTIME_DIR or HOME";
        } else {
          d = decide(*chosen, mine);
        }
        switch (d.outcome) {
          case Decision::Outcome::primary:
            shell.states().manage(SingleInstanceGuard{std::move(d.primary)});
            return;
          case Decision::Outcome::handed_off:
            return end(0);
          case Decision::Outcome::no_receiver:
            std::fprintf(stderr, "sorvane: %s\n", d.message.c_str());
            return end(0);
          case Decision::Outcome::unusable:
            std::fprintf(stderr, "sorvane: %s\n", d.message.c_str());
            return end(1);
        }
      },
      {}};
}

}  // namespace sorvane::single_instance
