#pragma once
// The frames that the room and user streams read: an event's numeric id,
// name and data, over the connector's events. A thin view: opening fails
// with a connect failure or an HTTP rejection; reading ends with a stream
// error or the server's close.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/sse/connector.hpp"

namespace sorvane::sse {

struct SseFrame {
  std::optional<std::uint64_t> id;
  std::string event;
  std::string data;

  bool operator==(const SseFrame&) const = default;
};

// An event id as a frame reads it: decimal digits after an optional "+",
// within 64 bits; anything else is none.
std::optional<std::uint64_t> frame_id(std::string_view text) noexcept;

struct SseStreamError {
  enum class Kind : std::uint8_t {
    connect,        // no response: `text` is the failure's
    http_rejected,  // `status` and `text`, the auth reason (may be empty)
    stream,         // reading failed: `text` starts with "UTF8 error: ", "Parse error: " or "Transport error: "
    server_closed,  // the body ended
  };
  Kind kind = Kind::server_closed;
  std::uint16_t status = 0;
  std::string text;

  bool operator==(const SseStreamError&) const = default;
};

class SseFrameStream {
 public:
  explicit SseFrameStream(SseEventStream events) : events_(std::move(events)) {}

  // The next frame, or how the stream ended (server_closed ever after).
  boost::asio::awaitable<std::expected<SseFrame, SseStreamError>> next();

 private:
  SseEventStream events_;
};

boost::asio::awaitable<std::expected<SseFrameStream, SseStreamError>> open_frame_stream(SseConnector connector,
                                                                                       std::string url);

}  // namespace sorvane::sse
