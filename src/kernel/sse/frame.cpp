#include "kernel/sse/frame.hpp"

#include <charconv>

namespace sorvane::sse {

namespace asio = boost::asio;

std::optional<std::uint64_t> frame_id(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return value;
}

asio::awaitable<std::expected<SseFrame, SseStreamError>> SseFrameStream::next() {
  using Out = std::expected<SseFrame, SseStreamError>;
  auto item = co_await events_.next();
  if (!item) co_return Out(std::unexpect, SseStreamError{SseStreamError::Kind::stream, 0, item.error().message()});
  if (!*item) co_return Out(std::unexpect, SseStreamError{SseStreamError::Kind::server_closed, 0, {}});
  SseEvent& e = **item;
  co_return SseFrame{frame_id(e.id), std::move(e.event), std::move(e.data)};
}

asio::awaitable<std::expected<SseFrameStream, SseStreamError>> open_frame_stream(SseConnector connector,
                                                                                std::string url) {
  using Out = std::expected<SseFrameStream, SseStreamError>;
  SseConnectResult result = co_await connector.connect(std::move(url));
  if (auto* ok = std::get_if<SseConnected>(&result)) co_return SseFrameStream(std::move(ok->stream));
  if (auto* net = std::get_if<SseNetworkFailure>(&result)) {
    co_return Out(std::unexpect, SseStreamError{SseStreamError::Kind::connect, 0, std::move(net->text)});
  }
  auto& rejected = std::get<SseRejected>(result);
  co_return Out(std::unexpect,
                SseStreamError{SseStreamError::Kind::http_rejected, rejected.status, std::move(rejected.auth_reason)});
}

}  // namespace sorvane::sse
