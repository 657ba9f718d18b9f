#include "kernel/sse/parser.hpp"

#include <gtest/gtest.h>

#include "kernel/sse/frame.hpp"
#include "kernel/sse/stream_url.hpp"

namespace sorvane::sse {
namespace {

struct Parsed {
  std::vector<SseEvent> events;
  std::optional<SseReadError> error;
  bool operator==(const Parsed&) const = default;
};

// Feeds `chunks` in turn, then ends the body.
Parsed parse(const std::vector<std::string_view>& chunks, std::size_t cap = kMaxEventBytes) {
  SseParser parser(cap);
  Parsed out;
  for (std::string_view c : chunks) {
    if (auto fed = parser.feed(c, out.events); !fed) {
      out.error = fed.error();
      return out;
    }
  }
  if (auto done = parser.finish(); !done) out.error = done.error();
  return out;
}

// Whole, cut in two at every place, and byte by byte: the same result.
Parsed parse_every_way(std::string_view text, std::size_t cap = kMaxEventBytes) {
  const Parsed whole = parse({text}, cap);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    EXPECT_EQ(parse({text.substr(0, at), text.substr(at)}, cap), whole) << "cut at " << at;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
  EXPECT_EQ(parse(bytes, cap), whole) << "byte by byte";
  return whole;
}

SseEvent ev(std::string event, std::string data, std::string id = {}, std::optional<std::uint64_t> retry = {}) {
  return SseEvent{std::move(event), std::move(data), std::move(id), retry};
}

TEST(SseParser, ReadsTheEventStreamFormat) {
  const std::vector<std::pair<std::string_view, std::vector<SseEvent>>> cases = {
      {"data: a\n\n", {ev("message", "a")}},
      {"event: ping\nid: 7\ndata: x\ndata: y\n\n", {ev("ping", "x\ny", "7")}},
      {"data:a\r\n\r\ndata:b\r\rdata:c\n\r\n", {ev("message", "a"), ev("message", "b"), ev("message", "c")}},
      {": a comment\ndata\n\n", {ev("message", "")}},
      {"\xEF\xBB\xBF" "data: after a byte order mark\n\n", {ev("message", "after a byte order mark")}},
      {"data:  two spaces\n\n", {ev("message", " two spaces")}},
      {"id: 3\ndata: a\n\ndata: b\n\nid\ndata: c\n\n", {ev("message", "a", "3"), ev("message", "b", "3"), ev("message", "c")}},
      {std::string_view("id: 1\0x\ndata: a\n\n", 17), {ev("message", "a")}},  // an id with NUL is ignored
      {"retry: 1500\ndata: a\n\nretry: 15x\ndata: b\n\n", {ev("message", "a", "", 1500), ev("message", "b")}},
      {"event: lonely\n\ndata: a\n\n", {ev("message", "a")}},  // no data: nothing, and the name is reset
      {"foo: bar\ndata: a\n\n", {ev("message", "a")}},
      {"data: cut off by the end\n", {}},
      {"data: données ✓ 😀\n\n", {ev("message", "données ✓ 😀")}},
  };
  for (const auto& [text, events] : cases) {
    SCOPED_TRACE(std::string(text));
    const Parsed got = parse_every_way(text);
    EXPECT_EQ(got.events, events);
    EXPECT_FALSE(got.error);
  }
}

TEST(SseParser, MalformedUtf8EndsTheStreamAfterTheEventsBeforeIt) {
  const std::vector<std::tuple<std::string_view, std::size_t, std::string>> cases = {
      {"data: ok\n\ndata: \xFF\n\n", 1, "UTF8 error: invalid byte 0xFF at offset 16"},
      {"data: ok\n\ndata: \xC0\xAF\n\n", 1, "UTF8 error: invalid byte 0xC0 at offset 16"},        // overlong
      {"data: ok\n\ndata: \xED\xA0\x80\n\n", 1, "UTF8 error: invalid byte 0xED at offset 16"},    // surrogate
      {"data: ok\n\ndata: \xE2\x82", 1, "UTF8 error: incomplete sequence at the end of the stream"},
      {"data: ok\n\ndata: \xF0\n\n", 1, "UTF8 error: invalid byte 0xF0 at offset 16"},  // cut short by a line end
  };
  for (const auto& [text, events, message] : cases) {
    SCOPED_TRACE(std::string(text));
    const Parsed got = parse_every_way(text);
    EXPECT_EQ(got.events.size(), events);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message(), message);
  }
}

TEST(SseParser, AnEventBeyondTheCapEndsTheStream) {
  // A line that never ends, and data that keeps coming in lines.
  const std::string endless = "data: ok\n\n" + std::string(100, 'x');
  std::string lines = "data: ok\n\n";
  for (int i = 0; i < 20; ++i) lines += "data: 12345\n";
  for (const std::string& text : {endless, lines}) {
    const Parsed got = parse_every_way(text, 64);
    EXPECT_EQ(got.events, std::vector<SseEvent>{ev("message", "ok")});
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message(), "Parse error: event larger than 64 bytes");
  }
  // The real cap: 8 MiB of one line fails; data just below it passes.
  SseParser parser;
  std::vector<SseEvent> out;
  const std::string mib(1 << 20, 'a');
  std::expected<void, SseReadError> fed;
  for (int i = 0; i < 9 && fed; ++i) fed = parser.feed(mib, out);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "Parse error: event larger than 8388608 bytes");
  EXPECT_FALSE(parser.feed("\n\n", out));  // nothing more after a failure

  const std::string big = "data: " + std::string(kMaxEventBytes - 8, 'b') + "\n\n";
  EXPECT_EQ(parse({big}).events.size(), 1u);
}

TEST(SseFrame, IdsAreDecimalWithinSixtyFourBits) {
  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
      {"42", 42}, {"+42", 42}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"1 ", std::nullopt}, {"0x1", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(frame_id(text), id) << text;
}

TEST(StreamUrl, EncodesEverySegmentAndValue) {
  EXPECT_EQ(user_stream_url("https://api.example/", "a&b=c#d+e%f g/h?", 42),
            "https://api.example/sse/user/me?token=a%26b%3Dc%23d%2Be%25f%20g%2Fh%3F&last_event_id=42");
  EXPECT_EQ(room_stream_url("http://127.0.0.1:9", "room/../x", "t", 0, "0190f3a2-7b1c-7def-8a00-1234567890ab"),
            "http://127.0.0.1:9/sse/room/room%2F..%2Fx?token=t&last_event_id=0&conn=0190f3a2-7b1c-7def-8a00-1234567890ab");
  EXPECT_EQ(stream_url("http://h", {"ü"}, {}), "http://h/%C3%BC");
}

}  // namespace
}  // namespace sorvane::sse
