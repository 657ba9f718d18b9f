#include "kernel/sse/parser.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "kernel/text/utf8.hpp"

namespace sorvane::sse {

namespace {

// The length of a sequence by its lead byte, or 0 for a byte that cannot
// start one.
std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string hex_byte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'0', 'x', kHex[c >> 4], kHex[c & 0xF]};
}

}  // namespace

std::string SseReadError::message() const {
  switch (kind) {
    case Kind::utf8:
      return "UTF8 error: " + cause;
    case Kind::parse:
      return "Parse error: " + cause;
    case Kind::transport:
      return "Transport error: " + cause;
  }
  return cause;
}

std::size_t SseParser::check_utf8(std::string_view bytes) {
  auto bad = [&](std::uint64_t at, unsigned char c) {
    failure_ = SseReadError{SseReadError::Kind::utf8,
                            "invalid byte " + hex_byte(c) + " at offset " + std::to_string(at)};
  };
  // Only continuation bytes may wait for the rest of their sequence, so
  // nothing held back can end a line.
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::size_t i = 0;
  if (!pending_utf8_.empty()) {
    const std::size_t need = lead_length(static_cast<unsigned char>(pending_utf8_[0]));
    const std::size_t held = pending_utf8_.size();
    while (pending_utf8_.size() < need && i < bytes.size() && continuation(bytes[i])) pending_utf8_ += bytes[i++];
    if (pending_utf8_.size() < need && i < bytes.size()) {
      bad(offset_ - held, static_cast<unsigned char>(pending_utf8_[0]));
      return 0;
    }
    if (pending_utf8_.size() < need) {
      offset_ += i;
      return i;
    }
    if (text::utf8_sequence_length(bytes_of(pending_utf8_), bytes_of(pending_utf8_) + need) != need) {
      bad(offset_ - (need - i), static_cast<unsigned char>(pending_utf8_[0]));
      return 0;
    }
    pending_utf8_.clear();
  }
  const std::uint8_t* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = lead_length(p[i]);
    if (len == 0) {
      bad(offset_ + i, p[i]);
      return i;
    }
    if (i + len > n) {
      if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(i) + 1, bytes.end(), continuation)) {
        bad(offset_ + i, p[i]);
        return i;
      }
      pending_utf8_.assign(bytes.substr(i));
      break;
    }
    if (text::utf8_sequence_length(p + i, p + i + len) != len) {
      bad(offset_ + i, p[i]);
      return i;
    }
    i += len;
  }
  offset_ += n;
  return n;
}

std::expected<void, SseReadError> SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (failure_) return std::unexpected(*failure_);
  const std::size_t valid = check_utf8(bytes);
  // Events completed before a malformed byte still count.
  std::optional<SseReadError> utf8 = std::exchange(failure_, std::nullopt);
  if (auto parsed = parse(bytes.substr(0, valid), out); !parsed) return parsed;
  if (utf8) {
    failure_ = std::move(utf8);
    return std::unexpected(*failure_);
  }
  return {};
}

std::expected<void, SseReadError> SseParser::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (!pending_utf8_.empty()) {
    failure_ = SseReadError{SseReadError::Kind::utf8, "incomplete sequence at the end of the stream"};
    return std::unexpected(*failure_);
  }
  return {};
}

std::expected<void, SseReadError> SseParser::too_large() {
  failure_ = SseReadError{SseReadError::Kind::parse,
                          "event larger than " + std::to_string(max_event_bytes_) + " bytes"};
  return std::unexpected(*failure_);
}

std::expected<void, SseReadError> SseParser::parse(std::string_view bytes, std::vector<SseEvent>& out) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes[pos] == '\n') {
        ++pos;
        continue;
      }
    }
    const char* start = bytes.data() + pos;
    const char* end = bytes.data() + bytes.size();
    const char* stop = std::find_if(start, end, [](char c) { return c == '\n' || c == '\r'; });
    line_.append(start, stop);
    if (line_.size() + data_.size() > max_event_bytes_) return too_large();
    if (stop == end) break;
    after_cr_ = *stop == '\r';
    pos = static_cast<std::size_t>(stop - bytes.data()) + 1;
    if (auto done = line_done(out); !done) return done;
  }
  return {};
}

std::expected<void, SseReadError> SseParser::line_done(std::vector<SseEvent>& out) {
  std::string_view line = line_;
  if (std::exchange(first_line_, false) && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.empty()) {
    if (!data_.empty()) {
      data_.pop_back();  // the line feed after the last data line
      out.push_back(SseEvent{event_.empty() ? "message" : event_, std::move(data_), last_id_, retry_});
    }
    data_.clear();
    event_.clear();
    retry_.reset();
  } else if (line.front() != ':') {
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
      if (data_.size() + value.size() + 1 > max_event_bytes_) return too_large();
      data_ += value;
      data_ += '\n';
    } else if (field == "event") {
      event_ = value;
    } else if (field == "id") {
      if (value.find('\0') == std::string_view::npos) last_id_ = value;
    } else if (field == "retry") {
      std::uint64_t ms = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (digits && ec == std::errc() && p == value.data() + value.size()) retry_ = ms;
    }
  }
  line_.clear();
  return {};
}

}  // namespace sorvane::sse
