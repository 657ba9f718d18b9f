#include "kernel/sse/connector.hpp"

#include <utility>

#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/transport/completion.hpp"
#include "kernel/transport/network_class.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::sse {

namespace asio = boost::asio;
using logging::Level;

namespace {

std::uint64_t whole_ms_since(const async::Clock& clock, async::Clock::Instant start) {
  const auto elapsed = clock.now() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void erase_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// The client's texts hold no query already; the URL is taken out all the
// same, whole and its query alone.
std::string without_url(std::string text, std::string_view url) {
  erase_all(text, url);
  if (const std::size_t q = url.find('?'); q != std::string_view::npos) erase_all(text, url.substr(q));
  return text;
}

}  // namespace

std::shared_ptr<transport::HttpClient> new_sse_http_client() {
  return transport::HttpClient::create({.connect_timeout = kSseConnectTimeout,
                                        .request_timeout = std::nullopt,
                                        .idle_timeout = kSseReadTimeout});
}

asio::awaitable<std::expected<std::optional<SseEvent>, SseReadError>> SseEventStream::next() {
  using Out = std::expected<std::optional<SseEvent>, SseReadError>;
  std::vector<SseEvent> parsed;
  while (ready_.empty()) {
    if (error_) co_return Out(std::unexpect, *std::exchange(error_, std::nullopt));
    if (ended_) co_return std::nullopt;
    auto chunk = co_await response_.next_chunk();
    if (!chunk) {
      ended_ = true;
      co_return Out(std::unexpect, SseReadError{SseReadError::Kind::transport, chunk.error().text()});
    }
    if (!*chunk) {
      ended_ = true;
      if (auto done = parser_.finish(); !done) co_return Out(std::unexpect, std::move(done.error()));
      co_return std::nullopt;
    }
    parsed.clear();
    auto fed = parser_.feed(**chunk, parsed);
    for (auto& e : parsed) ready_.push_back(std::move(e));
    if (!fed) {
      // The events before the fault go out first, then the fault.
      ended_ = true;
      error_ = std::move(fed.error());
    }
  }
  SseEvent event = std::move(ready_.front());
  ready_.pop_front();
  co_return event;
}

SseConnector::SseConnector(std::shared_ptr<const transport::HttpClient> client, std::shared_ptr<async::Clock> clock)
    : client_(std::move(client)), clock_(clock ? std::move(clock) : std::make_shared<async::SystemClock>()) {}

asio::awaitable<SseConnectResult> SseConnector::connect(std::string url) const {
  // The operation holds what it needs, whatever happens to the connector.
  return attempt(client_, clock_, std::move(url));
}

asio::awaitable<SseConnectResult> SseConnector::attempt(std::shared_ptr<const transport::HttpClient> client,
                                                        std::shared_ptr<async::Clock> clock, std::string url) {
  const std::string request_id = ids::new_uuid_v4().to_string();
  const auto start = clock->now();

  transport::HttpRequest request;
  request.method = transport::HttpMethod::get;
  request.url = url;
  request.headers = transport::client_headers();
  request.headers.push_back({"accept", "text/event-stream"});
  request.headers.push_back({"X-Request-Id", request_id});
  auto head = co_await client->send(std::move(request));
  const std::uint64_t ms = whole_ms_since(*clock, start);
  if (!head) {
    log_sse_connect(Level::warn, request_id, "unavailable", "network_error",
                    transport::classify_network_error(head.error()), std::nullopt, ms, "missing");
    co_return SseNetworkFailure{without_url(head.error().text(), url)};
  }

  const std::uint16_t status = head->status();
  const std::string_view correlation =
      transport::echo_text(transport::request_id_echo(head->header("X-Request-Id"), request_id));
  if (status >= 200 && status <= 299) {
    log_sse_connect(correlation == "matched" ? Level::info : Level::warn, request_id, "success", "", "", status, ms,
                    correlation);
    co_return SseConnected{SseEventStream(std::move(*head))};
  }
  std::optional<std::string> raw_reason;
  if (const std::string* r = head->header("Sorvane-Auth-Reason")) raw_reason = *r;
  std::string reason = transport::sanitize_auth_reason(raw_reason);
  const bool server_side = status >= 500;
  log_sse_connect(server_side ? Level::warn : Level::info, request_id, server_side ? "degraded" : "rejected",
                  "http_rejected", reason, status, ms, correlation);
  co_return SseRejected{status, std::move(reason)};
}

asio::awaitable<SseConnectResult> connect_sse(std::shared_ptr<const transport::HttpClient> client, std::string url) {
  return SseConnector(std::move(client)).connect(std::move(url));
}

void log_sse_connect(Level level, std::string_view request_id, std::string_view outcome, std::string_view error_code,
                     std::string_view reason, std::optional<std::uint16_t> http_status, std::uint64_t duration_ms,
                     std::string_view correlation) {
  constexpr std::string_view kMessage = "SSE 建联完成";
  constexpr std::string_view kEvent = "sse.connect.completed";
  if (http_status) {
    SLOG_SHARED_EVENT(level, kConnectorLogTarget, kMessage, kEvent, logging::session_id_field(),
                      {"component", "realtime"}, {"transport", "sse"}, {"operation", "sse.connect"},
                      {"outcome", outcome}, {"error_code", error_code}, {"reason", reason},
                      {"request_id", request_id}, {"http_status", *http_status}, {"duration_ms", duration_ms},
                      {"correlation", correlation});
  } else {
    SLOG_SHARED_EVENT(level, kConnectorLogTarget, kMessage, kEvent, logging::session_id_field(),
                      {"component", "realtime"}, {"transport", "sse"}, {"operation", "sse.connect"},
                      {"outcome", outcome}, {"error_code", error_code}, {"reason", reason},
                      {"request_id", request_id}, {"duration_ms", duration_ms}, {"correlation", correlation});
  }
}

}  // namespace sorvane::sse
