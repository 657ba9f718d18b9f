#include "tests/fake_service/fake_service.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/text/hex.hpp"

extern char** environ;

namespace sorvane::test {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads the child's first stdout line, {"port":N}.
std::expected<std::uint16_t, std::string> read_port(int fd, pid_t pid, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected("no port line within " + std::to_string(timeout.count()) + " ms");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("poll"));
    }
    if (ready == 0) continue;
    std::array<char, 256> buf{};
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("read"));
    }
    if (n == 0) {
      int status = 0;
      std::string how = "it closed its output";
      if (::waitpid(pid, &status, WNOHANG) == pid && WIFEXITED(status)) {
        how = "it exited with status " + std::to_string(WEXITSTATUS(status));
      }
      return std::unexpected(how + " before printing its port");
    }
    line.append(buf.data(), static_cast<std::size_t>(n));
  }
  constexpr std::string_view key = "\"port\":";
  const auto at = line.find(key);
  if (at == std::string::npos) return std::unexpected("unexpected first line: " + line);
  const char* first = line.data() + at + key.size();
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value);
  if (ec != std::errc{} || end == first || value == 0 || value > 65535) {
    return std::unexpected("unexpected first line: " + line);
  }
  return static_cast<std::uint16_t>(value);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// One control request; a reply other than 200 is an error carrying its body.
std::expected<std::string, std::string> control_request(const std::string& url, const std::string* post_body,
                                                        std::chrono::milliseconds timeout) {
  init_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("curl_easy_init failed");
  std::string body;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Straight to the double, even while a test routes its calls through a
  // proxy by the environment.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (post_body != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) return std::unexpected(std::string("control request failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected("control request answered " + std::to_string(status) + ": " + body);
  return body;
}

std::string url_escape(std::string_view text) {
  init_curl();
  std::string out;
  if (char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()))) {
    out = e;
    curl_free(e);
  }
  return out;
}

std::expected<void, std::string> ignore_body(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          text::append_hex(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::expected<ChildServer, std::string> ChildServer::start(std::string node, std::string script,
                                                           std::vector<std::string> args,
                                                           std::chrono::milliseconds start_timeout) {
  if (node.empty()) node = SORVANE_FAKE_SERVICE_NODE;
  if (::access(script.c_str(), R_OK) != 0) return std::unexpected(errno_text("cannot read " + script));

  ChildServer child;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe2"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errno_text("pipe2"));
  }
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  args.insert(args.begin(), {node, script});
  for (const char* a : {"--port", "0", "--exit-on-stdin-eof"}) args.emplace_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A bare name is looked up on PATH.
  const bool search = node.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, node.c_str(), &actions, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return std::unexpected("cannot run " + node + ": " + std::strerror(rc));
  child.pid_ = pid;

  auto port = read_port(child.stdout_fd_, pid, start_timeout);
  if (!port) {
    child.stop();
    return std::unexpected(script + " did not start (" + port.error() +
                           "); are its packages installed (npm ci in tests/fake_service)?");
  }
  child.port_ = *port;
  return child;
}

ChildServer::ChildServer(ChildServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      port_(std::exchange(other.port_, 0)) {}

ChildServer& ChildServer::operator=(ChildServer&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

ChildServer::~ChildServer() { stop(); }

void ChildServer::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waits for the child's exit on its pid file descriptor; one that
    // lingers past the grace time is killed.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{exited, POLLIN, 0};
    if (exited < 0 || ::poll(&p, 1, 3000) <= 0) ::kill(pid_, SIGKILL);
    if (exited >= 0) ::close(exited);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
}

std::expected<FakeService, std::string> FakeService::start(FakeServiceOptions options) {
  if (options.script.empty()) options.script = SORVANE_FAKE_SERVICE_SCRIPT;
  if (options.descriptor_set.empty()) options.descriptor_set = SORVANE_FAKE_SERVICE_DESCRIPTOR_SET;
  if (::access(options.descriptor_set.c_str(), R_OK) != 0) {
    return std::unexpected(errno_text("fake service: cannot read " + options.descriptor_set));
  }
  auto child = ChildServer::start(std::move(options.node), std::move(options.script),
                                  {"--descriptor-set", options.descriptor_set}, options.start_timeout);
  if (!child) return std::unexpected("fake service: " + child.error());
  return FakeService(std::move(*child));
}

FakeService::FakeService(ChildServer child)
    : child_(std::move(child)), base_url_("http://127.0.0.1:" + std::to_string(child_.port())) {}

std::expected<ConnectProxy, std::string> ConnectProxy::start(std::chrono::milliseconds start_timeout) {
  auto child = ChildServer::start({}, SORVANE_CONNECT_PROXY_SCRIPT, {}, start_timeout);
  if (!child) return std::unexpected("connect proxy: " + child.error());
  return ConnectProxy(std::move(*child));
}

ConnectProxy::ConnectProxy(ChildServer child)
    : child_(std::move(child)), url_("http://127.0.0.1:" + std::to_string(child_.port())) {}

std::expected<std::string, std::string> FakeService::control_post(std::string_view name, std::string_view json_body) {
  const std::string body(json_body);
  return control_request(base_url_ + "/__control/" + std::string(name), &body, std::chrono::seconds(10));
}

std::expected<std::string, std::string> FakeService::control_get(std::string_view name_and_query,
                                                                 std::chrono::milliseconds timeout) {
  return control_request(base_url_ + "/__control/" + std::string(name_and_query), nullptr, timeout);
}

std::expected<void, std::string> FakeService::script(std::string_view method, std::string_view replies_json) {
  return ignore_body(control_post(
      "script", "{\"method\":" + json_quote(method) + ",\"replies\":" + std::string(replies_json) + "}"));
}

std::expected<void, std::string> FakeService::script_http(std::string_view path, std::string_view replies_json,
                                                          std::string_view http_method) {
  std::string body = "{\"path\":" + json_quote(path) + ",\"replies\":" + std::string(replies_json);
  if (!http_method.empty()) body += ",\"method\":" + json_quote(http_method);
  return ignore_body(control_post("http", body + "}"));
}

std::expected<void, std::string> FakeService::script_sse(std::string_view path, std::string_view streams_json) {
  return ignore_body(
      control_post("sse", "{\"path\":" + json_quote(path) + ",\"streams\":" + std::string(streams_json) + "}"));
}

std::expected<int, std::string> FakeService::sse_send(std::string_view path, std::string_view events_json,
                                                      std::string_view then) {
  auto r = control_post("sse/send", "{\"path\":" + json_quote(path) + ",\"events\":" + std::string(events_json) +
                                        ",\"then\":" + json_quote(then) + "}");
  if (!r) return std::unexpected(std::move(r.error()));
  constexpr std::string_view key = "\"streams\":";
  const auto at = r->find(key);
  int reached = 0;
  if (at == std::string::npos ||
      std::from_chars(r->data() + at + key.size(), r->data() + r->size(), reached).ec != std::errc{}) {
    return std::unexpected("unexpected reply: " + *r);
  }
  return reached;
}

std::expected<std::string, std::string> FakeService::fetch_requests(std::string_view key, std::string_view value,
                                                                    std::size_t min_count,
                                                                    std::chrono::milliseconds wait) {
  std::string query = "requests?" + std::string(key) + "=" + url_escape(value);
  if (min_count > 0) {
    query += "&min_count=" + std::to_string(min_count) + "&timeout_ms=" + std::to_string(wait.count());
  }
  return control_get(query, wait + std::chrono::seconds(10));
}

std::expected<std::string, std::string> FakeService::requests(std::string_view method, std::size_t min_count,
                                                              std::chrono::milliseconds wait) {
  return fetch_requests("method", method, min_count, wait);
}

std::expected<std::string, std::string> FakeService::requests_at(std::string_view path, std::size_t min_count,
                                                                 std::chrono::milliseconds wait) {
  return fetch_requests("path", path, min_count, wait);
}

std::expected<void, std::string> FakeService::reset() { return ignore_body(control_post("reset", "{}")); }

}  // namespace sorvane::test
