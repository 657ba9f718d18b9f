#include <charconv>
#include <cmath>
#include <cstring>

#include "kernel/json/text.hpp"
#include "kernel/text/utf8.hpp"

namespace sorvane::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// 0: as is; 'u': \u00XX; other: the letter after the backslash.
constexpr unsigned char escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c < 0x20 ? 'u' : 0;
  }
}

struct EscapeTable {
  unsigned char t[256];
  constexpr EscapeTable() : t() {
    for (int i = 0; i < 256; ++i) t[i] = escape_of(static_cast<unsigned char>(i));
    for (int i = 0x80; i < 256; ++i) t[i] = 'x';  // needs a UTF-8 check
  }
};
constexpr EscapeTable escapes;

// Length of the valid UTF-8 sequence at p, or 0.

void append_exponent(std::string& out, int e) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, e);
  out.append(buf, r.ptr);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  auto* run = p;
  while (p < end) {
    unsigned char e = escapes.t[*p];
    if (e == 0) {
      ++p;
      continue;
    }
    if (e == 'x') {
      std::size_t len = text::utf8_sequence_length(p, end);
      if (len != 0) {
        p += len;
        continue;
      }
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (e == 'x') {
      out += "\xEF\xBF\xBD";
    } else if (e == 'u') {
      char buf[6] = {'\\', 'u', '0', '0', hex_digits[*p >> 4], hex_digits[*p & 0xF]};
      out.append(buf, 6);
    } else {
      out += '\\';
      out += static_cast<char>(e);
    }
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), p - run);
  out += '"';
}

void append_f64(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  // buf holds [-]d[.ddd]e(+|-)dd: split into sign, digits and exponent.
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  while (*p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;
  int e = 0;
  std::from_chars(*p == '+' ? p + 1 : p, r.ptr, e);
  // value = digits x 10^k; the decimal point stands kk digits in.
  int k = e - (n - 1);
  int kk = n + k;
  if (0 <= k && kk <= 16) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, n);
  } else if (n == 1) {
    out += digits[0];
    out += 'e';
    append_exponent(out, kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out.append(digits + 1, n - 1);
    out += 'e';
    append_exponent(out, kk - 1);
  }
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(depth_ * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (filled_) out_ += ',';
  filled_ = true;
  if (style_ == Style::pretty) newline_indent();
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  ++depth_;
  filled_ = false;
}

void Writer::close(char bracket) {
  // The enclosing container, if any, holds this one: it is filled.
  bool filled = filled_;
  --depth_;
  filled_ = true;
  if (filled && style_ == Style::pretty) newline_indent();
  out_ += bracket;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::number(std::int64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void Writer::number(double x) {
  before_value();
  append_f64(out_, x);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() { open('{'); }

void Writer::key(std::string_view k) {
  if (filled_) out_ += ',';
  filled_ = true;
  if (style_ == Style::pretty) newline_indent();
  append_quoted(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() { open('['); }

void Writer::end_array() { close(']'); }

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::u64: number(v.as_u64()); break;
    case Kind::i64: number(v.as_i64()); break;
    case Kind::f64: number(v.as_f64()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.first);
        value(m.second);
      }
      end_object();
      break;
  }
}

void write(std::string& out, const Value& v, Style style) {
  Writer w(out, style);
  w.value(v);
}

std::string to_text(const Value& v, Style style) {
  std::string out;
  write(out, v, style);
  return out;
}

}  // namespace sorvane::json
