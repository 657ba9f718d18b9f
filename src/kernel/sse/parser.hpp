#pragma once
// The event-stream format of the HTML standard, read incrementally: bytes in,
// events out. Lines end in CR, LF or CRLF (also split across chunks); a
// leading byte order mark is skipped; comment lines and unknown fields are
// ignored; a blank line dispatches the event, unless it has no data; an
// event cut off by the end of the body is dropped.
//
// The body must be UTF-8: the first malformed byte ends the stream with a
// UTF-8 error, after the events completed before it. One event (its data so
// far and the line being read) may not grow beyond a cap, so that an endless
// line cannot take all memory: beyond it the stream ends with a parse error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::sse {

inline constexpr std::size_t kMaxEventBytes = std::size_t{8} << 20;

struct SseEvent {
  std::string event;  // "message" when the stream named none
  std::string data;   // the data lines joined by line feeds
  std::string id;     // the last event id when the event was dispatched
  std::optional<std::uint64_t> retry;  // a reconnection time given in the event's block

  bool operator==(const SseEvent&) const = default;
};

// Why reading a stream ended early. The message starts with "UTF8 error: ",
// "Parse error: " or "Transport error: ".
struct SseReadError {
  enum class Kind : std::uint8_t { utf8, parse, transport };
  Kind kind = Kind::parse;
  std::string cause;

  std::string message() const;
  bool operator==(const SseReadError&) const = default;
};

class SseParser {
 public:
  explicit SseParser(std::size_t max_event_bytes = kMaxEventBytes) : max_event_bytes_(max_event_bytes) {}

  // Appends to `out` every event that `bytes` completes. After a failure the
  // parser takes nothing more and fails again.
  std::expected<void, SseReadError> feed(std::string_view bytes, std::vector<SseEvent>& out);

  // The end of the body: fails on a UTF-8 sequence cut short.
  std::expected<void, SseReadError> finish();

 private:
  // The length of the valid prefix of `bytes`, keeping a sequence cut at its
  // end for the next chunk; sets failed_ when something malformed follows.
  std::size_t check_utf8(std::string_view bytes);
  std::expected<void, SseReadError> parse(std::string_view bytes, std::vector<SseEvent>& out);
  std::expected<void, SseReadError> line_done(std::vector<SseEvent>& out);
  std::expected<void, SseReadError> too_large();

  std::size_t max_event_bytes_;
  std::optional<SseReadError> failure_;
  std::uint64_t offset_ = 0;  // bytes checked so far
  std::string pending_utf8_;
  bool first_line_ = true;
  bool after_cr_ = false;
  std::string line_;
  std::string data_;
  std::string event_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
};

}  // namespace sorvane::sse
