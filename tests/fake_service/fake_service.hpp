#pragma once

// Starts the service double (server.mjs) as a child process on a free port of
// 127.0.0.1 and drives its control interface. JSON goes in and out as text;
// the shapes are described in tests/fake_service/README.md.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::test {

// A node script run as a child that listens on a free port of 127.0.0.1 and
// prints {"port":N} first. It ends when told to, or with our end of its
// stdin, so a test process that dies takes it along.
class ChildServer {
 public:
  // `node` empty: the node found when the build was configured.
  static std::expected<ChildServer, std::string> start(std::string node, std::string script,
                                                       std::vector<std::string> args,
                                                       std::chrono::milliseconds start_timeout);

  ChildServer(ChildServer&& other) noexcept;
  ChildServer& operator=(ChildServer&& other) noexcept;
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  ~ChildServer();

  std::uint16_t port() const noexcept { return port_; }
  pid_t pid() const noexcept { return pid_; }

  // SIGTERM, then SIGKILL when it lingers. Also done by the destructor.
  void stop() noexcept;

 private:
  ChildServer() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // our end of the child's stdin: closing it ends the child
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
};

struct FakeServiceOptions {
  std::string node;            // empty: the node found when the build was configured
  std::string script;          // empty: server.mjs of this directory
  std::string descriptor_set;  // empty: the descriptor set built from proto/
  std::chrono::milliseconds start_timeout{20000};
};

class FakeService {
 public:
  static std::expected<FakeService, std::string> start(FakeServiceOptions options = {});

  std::uint16_t port() const noexcept { return child_.port(); }
  // "http://127.0.0.1:<port>", without a trailing slash.
  const std::string& base_url() const noexcept { return base_url_; }
  pid_t pid() const noexcept { return child_.pid(); }

  // Replies of one method ("sorvane.v1.AuthService/Login"): a JSON list of
  // replies or a single reply object.
  std::expected<void, std::string> script(std::string_view method, std::string_view replies_json);
  // Replies of a plain path; an empty http_method matches every method.
  std::expected<void, std::string> script_http(std::string_view path, std::string_view replies_json,
                                               std::string_view http_method = {});
  // Streams of an event-stream path, one per connection.
  std::expected<void, std::string> script_sse(std::string_view path, std::string_view streams_json);
  // Writes events to the streams open on the path; then is "open", "close"
  // or "drop". Gives the number of streams reached.
  std::expected<int, std::string> sse_send(std::string_view path, std::string_view events_json,
                                           std::string_view then = "open");

  // The calls received, as the text {"requests":[...]}. With min_count above
  // 0 the double answers once that many have arrived, or after wait.
  std::expected<std::string, std::string> requests(std::string_view method, std::size_t min_count = 0,
                                                   std::chrono::milliseconds wait = std::chrono::seconds(5));
  std::expected<std::string, std::string> requests_at(std::string_view path, std::size_t min_count = 0,
                                                      std::chrono::milliseconds wait = std::chrono::seconds(5));

  // Forgets every script and record and cuts every open reply.
  std::expected<void, std::string> reset();

  // Any control request: POST of a JSON body to /__control/<name>, or GET of
  // /__control/<name_and_query>. Gives the reply body.
  std::expected<std::string, std::string> control_post(std::string_view name, std::string_view json_body);
  std::expected<std::string, std::string> control_get(std::string_view name_and_query,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // SIGTERM, then SIGKILL when it lingers. Also done by the destructor.
  void stop() noexcept { child_.stop(); }

 private:
  explicit FakeService(ChildServer child);
  std::expected<std::string, std::string> fetch_requests(std::string_view key, std::string_view value,
                                                         std::size_t min_count, std::chrono::milliseconds wait);

  ChildServer child_;
  std::string base_url_;
};

// A CONNECT proxy (connect_proxy.mjs) on 127.0.0.1. Every tunnel leads to
// 127.0.0.1 at the port asked for, whatever the host: a request for
// "http://<any name>:<double's port>" through it reaches the double.
class ConnectProxy {
 public:
  static std::expected<ConnectProxy, std::string> start(std::chrono::milliseconds start_timeout = std::chrono::seconds(20));

  // "http://127.0.0.1:<port>", the form proxy settings take.
  const std::string& url() const noexcept { return url_; }

 private:
  explicit ConnectProxy(ChildServer child);

  ChildServer child_;
  std::string url_;
};

// text as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace sorvane::test
