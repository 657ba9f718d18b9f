#include "kernel/transport/response_limits.hpp"

#include <vector>

#include "kernel/proto/body.hpp"

namespace sorvane::transport {

namespace asio = boost::asio;

asio::awaitable<BoundedBody> read_body_bounded(HttpResponse response, std::uint64_t max_body_bytes) {
  if (auto announced = response.content_length(); announced && *announced > max_body_bytes) {
    co_return OverBudget{};
  }
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::move(chunk.error());
    if (!*chunk) co_return std::move(body);
    std::string& data = **chunk;
    if (data.size() > max_body_bytes - body.size()) co_return OverBudget{};
    if (body.empty()) {
      body = std::move(data);
    } else {
      body += data;
    }
  }
}

asio::awaitable<std::variant<std::string, HttpError>> read_body(HttpResponse response) {
  std::string body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::move(chunk.error());
    if (!*chunk) co_return std::move(body);
    if (body.empty()) {
      body = std::move(**chunk);
    } else {
      body += **chunk;
    }
  }
}

bool check_repeated_field_limits(const ResponseLimits& limits, std::span<const std::uint8_t> body) {
  const auto& table = limits.repeated_field_limits;
  std::vector<std::uint64_t> counts(table.size(), 0);
  proto::TopLevelFieldWalk walk(body);
  while (auto key = walk.next()) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table[i].field_number != key->number) continue;
      if (key->wire_type != proto::WireType::LengthDelimited) return false;
      if (++counts[i] > table[i].max_count) return false;
    }
  }
  return !walk.failed();
}

}  // namespace sorvane::transport
