#pragma once
// Opening one of the service's event streams: one GET with the client
// headers to a URL the caller built, one "sse.connect.completed" log event
// per attempt, and either the stream of events or a classified failure. The
// connector keeps nothing between attempts: reconnecting, back-off and the
// last event id are the caller's.
//
// The URL carries the access token, so it is never written anywhere: not in
// the log event, not in a failure's text.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kernel/async/clock.hpp"
#include "kernel/logging/level.hpp"
#include "kernel/sse/parser.hpp"
#include "kernel/transport/http_client.hpp"

namespace sorvane::sse {

inline constexpr std::string_view kConnectorLogTarget = "sorvane_client_lib::kernel::sse::connector";

// The stream owner's client: 2 s to connect, a stream that delivers nothing
// for 45 s fails, no limit on the whole request.
inline constexpr std::chrono::seconds kSseConnectTimeout{2};
inline constexpr std::chrono::seconds kSseReadTimeout{45};
std::shared_ptr<transport::HttpClient> new_sse_http_client();

// The events of an open stream. Owns the connection: dropping it closes it.
class SseEventStream {
 public:
  explicit SseEventStream(transport::HttpResponse response) : response_(std::move(response)) {}
  SseEventStream(SseEventStream&&) noexcept = default;
  SseEventStream& operator=(SseEventStream&&) noexcept = default;

  // The next event; nullopt once the body has ended; or why reading ended
  // early (once; after it, nullopt).
  boost::asio::awaitable<std::expected<std::optional<SseEvent>, SseReadError>> next();

 private:
  transport::HttpResponse response_;
  SseParser parser_;
  std::deque<SseEvent> ready_;
  std::optional<SseReadError> error_;
  bool ended_ = false;
};

struct SseConnected {
  SseEventStream stream;
};
// No response came: the client's error text, without the URL.
struct SseNetworkFailure {
  std::string text;
};
// A status outside 200..299. `auth_reason` is the "Sorvane-Auth-Reason"
// header when it is 1 to 64 of [a-z0-9._-], else empty.
struct SseRejected {
  std::uint16_t status = 0;
  std::string auth_reason;
};
using SseConnectResult = std::variant<SseConnected, SseNetworkFailure, SseRejected>;

// Cheap to copy: copies share the client and the clock.
class SseConnector {
 public:
  // `clock` times the attempts; null: the system clock.
  explicit SseConnector(std::shared_ptr<const transport::HttpClient> client,
                        std::shared_ptr<async::Clock> clock = nullptr);

  // One attempt, run when awaited; it holds a copy of the URL and shares
  // the client, so it may outlive the connector. Dropping the operation at
  // any point cancels it.
  boost::asio::awaitable<SseConnectResult> connect(std::string url) const;

 private:
  static boost::asio::awaitable<SseConnectResult> attempt(std::shared_ptr<const transport::HttpClient> client,
                                                          std::shared_ptr<async::Clock> clock, std::string url);

  std::shared_ptr<const transport::HttpClient> client_;
  std::shared_ptr<async::Clock> clock_;
};

// One attempt on `client` with the system clock.
boost::asio::awaitable<SseConnectResult> connect_sse(std::shared_ptr<const transport::HttpClient> client,
                                                     std::string url);

// The "sse.connect.completed" event; `http_status` is left out when no
// response came.
void log_sse_connect(logging::Level level, std::string_view request_id, std::string_view outcome,
                     std::string_view error_code, std::string_view reason, std::optional<std::uint16_t> http_status,
                     std::uint64_t duration_ms, std::string_view correlation);

}  // namespace sorvane::sse
