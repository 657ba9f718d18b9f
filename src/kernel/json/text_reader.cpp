#include "kernel/json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "kernel/json/errors.hpp"
#include "kernel/json/text.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::json::detail {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the plain run of a string: quote, backslash, control
// characters and the start of a multi-byte sequence.
struct StopTable {
  bool t[256];
  constexpr StopTable() : t() {
    for (int i = 0; i < 0x20; ++i) t[i] = true;
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
    for (int i = 0x80; i < 256; ++i) t[i] = true;
  }
};
constexpr StopTable stops;

// Length of the valid UTF-8 sequence at p, or 0.

}  // namespace

void TextReader::locate(Error& e, const char* at) const {
  std::string_view before(begin_, static_cast<std::size_t>(at - begin_));
  std::size_t nl = before.rfind('\n');
  std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  e.line = 1 + static_cast<std::size_t>(
                   std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  e.column = before.size() - line_start;
}

bool TextReader::fail_at(std::string message, const char* at) {
  error_.message = std::move(message);
  locate(error_, at);
  return false;
}

bool TextReader::fail_here(std::string message) { return fail_at(std::move(message), cur_); }

bool TextReader::fail_peek(std::string message) {
  return fail_at(std::move(message), cur_ < end_ ? cur_ + 1 : end_);
}

void TextReader::place(Error& e) const {
  if (e.line == 0) locate(e, cur_);
}

bool TextReader::expect_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    char c = *cur_++;
    if (c != *rest) return fail_here("expected ident");
  }
  return true;
}

bool TextReader::hex4(unsigned& n) {
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail_here("EOF while parsing a string");
  }
  n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(static_cast<unsigned char>(*cur_++));
    if (v < 0) return fail_here("invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (cur_ == end_) return fail_here("EOF while parsing a string");
  char c = *cur_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  unsigned n;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    text::append_utf8(out, n);
    return true;
  }
  // A leading surrogate: its trailing half must follow as another \u escape.
  for (char want : {'\\', 'u'}) {
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    if (*cur_++ != want) return fail_here("unexpected end of hex escape");
  }
  unsigned n2;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  text::append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextReader::parse_string(std::string& out) {
  ++cur_;  // opening quote
  out.clear();
  bool bad_utf8 = false;
  for (;;) {
    auto* p = reinterpret_cast<const unsigned char*>(cur_);
    auto* end = reinterpret_cast<const unsigned char*>(end_);
    for (;;) {
      while (p < end && !stops.t[*p]) ++p;
      if (p < end && *p >= 0x80) {
        std::size_t len = text::utf8_sequence_length(p, end);
        if (len == 0) {
          // Refused when the string closes, as the rest may fail first.
          bad_utf8 = true;
          len = 1;
        }
        p += len;
        continue;
      }
      break;
    }
    out.append(cur_, reinterpret_cast<const char*>(p));
    cur_ = reinterpret_cast<const char*>(p);
    if (cur_ == end_) return fail_here("EOF while parsing a string");
    char c = *cur_++;
    if (c == '"') {
      if (bad_utf8) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out)) return false;
      continue;
    }
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool TextReader::parse_number(Value& out) {
  const char* start = cur_;
  bool negative = false;
  if (*cur_ == '-') {
    negative = true;
    ++cur_;
  }
  if (cur_ == end_) return fail_here("EOF while parsing a value");
  char first = *cur_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    if (cur_ < end_ && is_digit(*cur_)) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (cur_ < end_ && is_digit(*cur_)) {
      unsigned digit = static_cast<unsigned>(*cur_ - '0');
      if (significand > (UINT64_MAX - digit) / 10) {
        is_float = true;  // beyond u64: read as a float
        while (cur_ < end_ && is_digit(*cur_)) ++cur_;
        break;
      }
      significand = significand * 10 + digit;
      ++cur_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (cur_ < end_ && *cur_ == '.') {
    is_float = true;
    ++cur_;
    if (cur_ == end_) return fail_peek("EOF while parsing a value");
    if (!is_digit(*cur_)) return fail_peek("invalid number");
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    is_float = true;
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    if (cur_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*cur_++)) return fail_here("invalid number");
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  }
  if (!is_float) {
    if (!negative || significand == 0) {
      out = Value(significand);  // -0 is the integer 0
    } else if (significand > (std::uint64_t{1} << 63)) {
      out = Value(-static_cast<double>(significand));  // below i64: a float
    } else {
      out = Value(static_cast<std::int64_t>(0 - significand));
    }
    return true;
  }
  double d = 0;
  auto r = std::from_chars(start, cur_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is refused.
    const char* p = negative ? start + 1 : start;
    long magnitude = 0;
    while (p < cur_ && *p == '0') ++p;
    bool int_part = p < cur_ && is_digit(*p);
    while (p < cur_ && is_digit(*p)) ++p, ++magnitude;
    if (!int_part && p < cur_ && *p == '.') {
      ++p;
      while (p < cur_ && *p == '0') ++p, --magnitude;
    }
    const char* e = static_cast<const char*>(std::memchr(start, 'e', static_cast<std::size_t>(cur_ - start)));
    if (!e) e = static_cast<const char*>(std::memchr(start, 'E', static_cast<std::size_t>(cur_ - start)));
    if (e) {
      ++e;
      bool eneg = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      long exp = 0;
      for (; e < cur_; ++e) exp = std::min(exp * 10 + (*e - '0'), 100000L);
      magnitude += eneg ? -exp : exp;
    }
    if (magnitude > 0) return fail_here("number out of range");
    d = negative ? -0.0 : 0.0;
  }
  out = Value(d);
  return true;
}

bool TextReader::parse_scalar(Value& out) {
  int c = static_cast<unsigned char>(*cur_);
  switch (c) {
    case 'n':
      ++cur_;
      if (!expect_ident("ull")) return false;
      out = Value();
      return true;
    case 't':
      ++cur_;
      if (!expect_ident("rue")) return false;
      out = Value(true);
      return true;
    case 'f':
      ++cur_;
      if (!expect_ident("alse")) return false;
      out = Value(false);
      return true;
    case '"': {
      std::string s;
      if (!parse_string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) return parse_number(out);
      return fail_peek("expected value");
  }
}

bool TextReader::seq_next(bool& first, bool& has) {
  int c = peek();
  if (c == ']') {
    has = false;
    return true;
  }
  if (first) {
    if (c == -1) return fail_peek("EOF while parsing a list");
    first = false;
    has = true;
    return true;
  }
  if (c != ',') {
    if (c == -1) return fail_peek("EOF while parsing a list");
    return fail_peek("expected `,` or `]`");
  }
  ++cur_;
  c = peek();
  if (c == ']') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  has = true;
  return true;
}

bool TextReader::map_next_key(bool& first, std::string& key, bool& has) {
  int c = peek();
  if (c == '}') {
    has = false;
    return true;
  }
  if (first) {
    if (c == -1) return fail_peek("EOF while parsing an object");
    first = false;
  } else {
    if (c != ',') {
      if (c == -1) return fail_peek("EOF while parsing an object");
      return fail_peek("expected `,` or `}`");
    }
    ++cur_;
    c = peek();
  }
  if (c == '"') {
    has = true;
    return parse_string(key);
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool TextReader::map_colon() {
  int c = peek();
  if (c == ':') {
    ++cur_;
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool TextReader::seq_end() {
  int c = peek();
  if (c == ']') {
    ++cur_;
    return true;
  }
  if (c == ',') {
    ++cur_;
    if (peek() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == -1) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

void TextReader::settle(char close) {
  if (peek() == static_cast<unsigned char>(close)) ++cur_;
  place(error_);
}

bool TextReader::parse_value(Value& out) {
  int c = peek();
  if (c == '[') return parse_array(out);
  if (c == '{') return parse_object(out);
  if (c == -1) return fail_peek("EOF while parsing a value");
  return parse_scalar(out);
}

// Containers gather their items on stacks shared by all levels and take a
// block of exactly their size when they close. One that outgrows
// kGathered items moves to a block of its own at once and grows there, so
// that a long container is never held twice.
namespace {

constexpr std::size_t kGathered = 1024;

template <class Item, class Container, class Put>
class Gathering {
 public:
  Gathering(std::vector<Item>& stack, Container& out, Put put)
      : stack_(stack), base_(stack.size()), out_(out), put_(put) {}

  void add(Item&& item) {
    if (own_block_) {
      put_(out_, std::move(item));
      return;
    }
    stack_.push_back(std::move(item));
    if (stack_.size() - base_ > kGathered) {
      out_.reserve(2 * kGathered);
      move_out();
      own_block_ = true;
    }
  }

  // The items in `out`, in a block of exactly their number unless they
  // outgrew the stack (then the caller trims the block).
  bool finish() {
    if (!own_block_) {
      out_.reserve(stack_.size() - base_);
      move_out();
    }
    return own_block_;
  }

 private:
  void move_out() {
    for (std::size_t i = base_; i < stack_.size(); ++i) put_(out_, std::move(stack_[i]));
    stack_.resize(base_);
  }

  std::vector<Item>& stack_;
  const std::size_t base_;
  Container& out_;
  Put put_;
  bool own_block_ = false;
};

}  // namespace

bool TextReader::parse_array(Value& out) {
  if (!enter()) return false;
  ++cur_;
  Array items;
  Gathering gathering(values_, items, [](Array& a, Value&& v) { a.push_back(std::move(v)); });
  bool first = true, has;
  for (;;) {
    if (!seq_next(first, has)) return false;
    if (!has) break;
    Value item;
    if (!parse_value(item)) return false;
    gathering.add(std::move(item));
  }
  ++cur_;
  leave();
  if (gathering.finish()) items.shrink_to_fit();
  out = Value(std::move(items));
  return true;
}

bool TextReader::parse_object(Value& out) {
  if (!enter()) return false;
  ++cur_;
  Object members;
  Gathering gathering(members_, members, [](Object& o, Member&& m) { o.append(std::move(m)); });
  bool first = true, has;
  for (;;) {
    if (!map_next_key(first, scratch_, has)) return false;
    if (!has) break;
    Member member{Key(scratch_), Value()};
    if (!map_colon() || !parse_value(member.second)) return false;
    gathering.add(std::move(member));
  }
  ++cur_;
  leave();
  gathering.finish();
  members.restore_order();  // also trims the block
  out = Value(std::move(members));
  return true;
}

bool TextReader::skip_value() {
  int c = peek();
  if (c == '[') {
    if (!enter()) return false;
    ++cur_;
    bool first = true, has;
    for (;;) {
      if (!seq_next(first, has)) return false;
      if (!has) break;
      if (!skip_value()) return false;
    }
    ++cur_;
    leave();
    return true;
  }
  if (c == '{') {
    if (!enter()) return false;
    ++cur_;
    bool first = true, has;
    for (;;) {
      if (!map_next_key(first, scratch_, has)) return false;
      if (!has) break;
      if (!map_colon() || !skip_value()) return false;
    }
    ++cur_;
    leave();
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == '"') return parse_string(scratch_);
  Value ignored;
  return parse_scalar(ignored);
}

bool TextReader::fail_invalid_type(std::string_view expected) {
  int c = peek();
  if (c == -1) return fail_peek("EOF while parsing a value");
  if (c == '[') return fail_here(invalid_type("sequence", expected));
  if (c == '{') return fail_here(invalid_type("map", expected));
  Value v;
  if (!parse_scalar(v)) return false;
  return fail_here(invalid_type(unexpected(v), expected));
}

bool TextReader::finish() {
  if (peek() != -1) return fail_peek("trailing characters");
  return true;
}

}  // namespace sorvane::json::detail

namespace sorvane::json {

bool PieceReader::enter_object() {
  if (reader_.peek() != '{' || !reader_.enter()) return false;
  reader_.bump();
  first_ = true;
  return true;
}

bool PieceReader::next_member(std::string& key, bool& has) {
  if (!reader_.map_next_key(first_, key, has)) return false;
  if (has) return reader_.map_colon();
  reader_.bump();
  reader_.leave();
  return true;
}

bool PieceReader::skip(std::string_view& raw) {
  reader_.peek();
  const char* start = reader_.position();
  if (!reader_.skip_value()) return false;
  raw = std::string_view(start, static_cast<std::size_t>(reader_.position() - start));
  return true;
}

std::expected<std::string, Error> compact(std::string_view text) {
  detail::TextReader r(text);
  if (!r.skip_value() || !r.finish()) return std::unexpected(std::move(r.error()));
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += text[++i];  // a valid text never ends inside an escape
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

std::expected<Value, Error> parse(std::string_view text) {
  detail::TextReader r(text);
  Value v;
  if (!r.parse_value(v) || !r.finish()) return std::unexpected(std::move(r.error()));
  return v;
}

}  // namespace sorvane::json
