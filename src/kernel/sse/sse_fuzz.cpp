// Arbitrary bytes into the event-stream parser, whole and cut at a place the
// input picks: both must give the same events and the same failure, every
// event must be UTF-8 within the cap, and a frame id must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/sse/frame.hpp"
#include "kernel/sse/parser.hpp"
#include "kernel/text/utf8.hpp"

namespace {

using sorvane::sse::SseEvent;
using sorvane::sse::SseParser;
using sorvane::sse::SseReadError;

constexpr std::size_t kCap = 4096;

struct Result {
  std::vector<SseEvent> events;
  std::string failure;
  bool operator==(const Result&) const = default;
};

Result run(const std::vector<std::string_view>& chunks) {
  SseParser parser(kCap);
  Result r;
  for (std::string_view c : chunks) {
    if (auto fed = parser.feed(c, r.events); !fed) {
      r.failure = fed.error().message();
      return r;
    }
  }
  if (auto done = parser.finish(); !done) r.failure = done.error().message();
  return r;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);

  const Result whole = run({body});
  check(run({body.substr(0, cut), body.substr(cut)}) == whole);
  if (body.size() <= 64) {
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    check(run(bytes) == whole);
  }
  for (const SseEvent& e : whole.events) {
    check(sorvane::text::is_utf8(e.data) && sorvane::text::is_utf8(e.event) && sorvane::text::is_utf8(e.id));
    check(e.data.size() <= kCap && !e.event.empty());
    if (auto id = sorvane::sse::frame_id(e.id)) {
      std::string_view digits = e.id;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      check(std::to_string(*id) == digits);
    }
  }
  check(whole.failure.empty() || whole.failure.starts_with("UTF8 error: ") ||
        whole.failure.starts_with("Parse error: "));
  return 0;
}
