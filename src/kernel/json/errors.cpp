#include "kernel/json/errors.hpp"
#include "kernel/text/utf8.hpp"

#include <charconv>
#include <cmath>

namespace sorvane::json {

namespace {

void append_uint(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.

void append_hex(std::string& out, std::uint32_t cp) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
  out.append(buf, r.ptr);
}

}  // namespace

std::string unexpected_integer(std::uint64_t n) {
  std::string out = "integer `";
  append_uint(out, n);
  out += '`';
  return out;
}

std::string unexpected_integer(std::int64_t n) {
  std::string out = "integer `";
  append_int(out, n);
  out += '`';
  return out;
}

std::string unexpected_float(double x) { return "floating point `" + display_f64(x) + "`"; }

std::string unexpected_string(std::string_view s) {
  std::string out = "string ";
  append_debug_quoted(out, s);
  return out;
}

std::string unexpected(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::u64: return unexpected_integer(v.as_u64());
    case Kind::i64: return unexpected_integer(v.as_i64());
    case Kind::f64: return unexpected_float(v.as_f64());
    case Kind::string: return unexpected_string(v.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  append_uint(out, n);
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else if (names.size() > 2) {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string out = "unknown field `";
  out += key;
  if (expected.empty()) {
    out += "`, there are no fields";
  } else {
    out += "`, expected ";
    out += one_of(expected);
  }
  return out;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `";
  out += text;
  if (expected.empty()) {
    out += "`, there are no variants";
  } else {
    out += "`, expected ";
    out += one_of(expected);
  }
  return out;
}

std::string display_f64(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

void append_debug_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t len = text::decode_utf8(bytes + i, bytes + s.size(), cp);
    if (len == 0) {
      // Not UTF-8: shown as the replacement character.
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
          out += "\\u{";
          append_hex(out, cp);
          out += '}';
        } else {
          out.append(s.data() + i, len);
        }
    }
    i += len;
  }
  out += '"';
}

std::string debug_quote(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

}  // namespace sorvane::json
