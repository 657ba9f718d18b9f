#pragma once
// The HTTP client under every call to the service: one curl multi handle per
// client, which keeps the client's connection pool. A task that sends a
// request starts it on its own thread; a thread of the client's own waits
// for the replies and curl's timers. Tasks await the reply head and then the
// body chunk by chunk; the transfer pauses while a reader falls behind, so a
// slow reader never makes the client buffer more than a small window.
//
// Dropping a response (or abandoning send() or next_chunk() at an await
// point, as an aborted task does) stops the transfer at once, on the
// dropping thread, and frees its connection.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::transport {

enum class HttpMethod : std::uint8_t { get, post };

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // POST only
};

// A failure of the client. Its texts never hold a header value or the
// request's query.
class HttpError {
 public:
  enum class Kind : std::uint8_t {
    invalid_request,  // refused before sending
    timeout,          // the connect, request or idle time-out fired
    connect,          // the connection could not be made (name lookup included)
    transfer,         // anything else while sending or reading
    shutdown,         // the client was destroyed while the transfer ran
  };

  HttpError(Kind kind, std::vector<std::string> chain) : kind_(kind), chain_(std::move(chain)) {}

  Kind kind() const noexcept { return kind_; }
  bool is_timeout() const noexcept { return kind_ == Kind::timeout; }
  bool is_connect() const noexcept { return kind_ == Kind::connect; }
  // Display texts from the outermost error down to the root cause.
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  // The chain joined by ": ".
  std::string text() const;

 private:
  Kind kind_;
  std::vector<std::string> chain_;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  // From sending to the end of the body; none: unbounded.
  std::optional<std::chrono::milliseconds> request_timeout;
  // Fails a transfer that receives nothing for this long (whole seconds);
  // meant for long-lived streams.
  std::optional<std::chrono::seconds> idle_timeout;
  // Reach plain-http endpoints through a proxy's CONNECT tunnel too, as https
  // ones always are, so that loopback tests meet the same tunnel without TLS.
  // Proxies come from the environment (http_proxy, https_proxy, no_proxy).
  bool tunnel_plain_http = false;
};

namespace detail {
struct Transfer;
class Engine;
}  // namespace detail

// A reply whose head has arrived. Move-only; destroying it before the body
// ended aborts the transfer.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;
  ~HttpResponse();

  std::uint16_t status() const noexcept;
  // Every header of the final head, in the order received.
  std::span<const HttpHeader> headers() const noexcept;
  // The first header of that name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const noexcept;
  // The exact body length the head announced, when it did.
  std::optional<std::uint64_t> content_length() const noexcept;

  // The body bytes received since the last call (at least one), nullopt at
  // the end of the body, or the failure that ended the transfer. Data that
  // arrived before a failure is handed out first.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer);
  void abandon() noexcept;

  std::shared_ptr<detail::Engine> engine_;
  std::shared_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  // Starts the client thread. A client that cannot be built is a fault of
  // the build or the machine: it throws.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const noexcept { return options_; }

  // Sends the request and completes when the reply head has arrived or the
  // transfer failed. A header whose name is not a token or whose value holds
  // a control character (other than tab) refuses the request before
  // anything is sent.
  boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request) const;

  // Transfers the client holds right now (sent and not yet ended or
  // abandoned).
  std::size_t in_flight() const;

 private:
  HttpClient(HttpClientOptions options, std::shared_ptr<detail::Engine> engine);
  static boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send_on(std::shared_ptr<detail::Engine> engine,
                                                                                HttpClientOptions options,
                                                                                HttpRequest request);

  HttpClientOptions options_;
  std::shared_ptr<detail::Engine> engine_;
};

// Why a header cannot be sent, or nothing when it can. Never quotes the value.
std::optional<std::string> check_request_header(std::string_view name, std::string_view value);

}  // namespace sorvane::transport
