#include "kernel/version/version.hpp"

#include <charconv>

namespace sorvane::version {

namespace {

enum class Part { major, minor, patch, pre, build };

const char* part_name(Part p) {
  switch (p) {
    case Part::major: return "major version number";
    case Part::minor: return "minor version number";
    case Part::patch: return "patch version number";
    case Part::pre: return "pre-release identifier";
    case Part::build: return "build metadata";
  }
  return "";
}

// A character as the messages quote it: 'a', '\'', '\n', '\u{1}'.
std::string quoted_char(std::string_view rest) {
  unsigned char c = static_cast<unsigned char>(rest[0]);
  std::string out = "'";
  if (c >= 0x80) {
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out.append(rest.substr(0, std::min(len, rest.size())));
  } else if (c == '\'') {
    out += "\\'";
  } else if (c == '\\') {
    out += "\\\\";
  } else if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else if (c == 0) {
    out += "\\0";
  } else if (c < 0x20 || c == 0x7F) {
    char buf[4];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
  } else {
    out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

struct Parser {
  std::string_view rest;
  std::string error;

  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  bool number(Part part, std::uint64_t& out) {
    std::size_t len = 0;
    std::uint64_t value = 0;
    while (len < rest.size() && rest[len] >= '0' && rest[len] <= '9') {
      if (value == 0 && len > 0) return fail(std::string("invalid leading zero in ") + part_name(part));
      unsigned digit = static_cast<unsigned>(rest[len] - '0');
      if (value > (UINT64_MAX - digit) / 10) return fail(std::string("value of ") + part_name(part) + " exceeds u64::MAX");
      value = value * 10 + digit;
      ++len;
    }
    if (len == 0) {
      if (rest.empty()) return fail(std::string("unexpected end of input while parsing ") + part_name(part));
      return fail("unexpected character " + quoted_char(rest) + " while parsing " + part_name(part));
    }
    out = value;
    rest.remove_prefix(len);
    return true;
  }

  bool dot(Part part) {
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      return true;
    }
    if (rest.empty()) return fail(std::string("unexpected end of input while parsing ") + part_name(part));
    return fail("unexpected character " + quoted_char(rest) + " after " + part_name(part));
  }

  // Dot-separated identifiers of [0-9A-Za-z-].
  bool identifier(Part part, std::string& out) {
    std::size_t total = 0, segment = 0;
    bool nondigit = false;
    for (;;) {
      char c = total + segment < rest.size() ? rest[total + segment] : '\0';
      bool in_text = total + segment < rest.size();
      if (in_text && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
        ++segment;
        nondigit = true;
      } else if (in_text && c >= '0' && c <= '9') {
        ++segment;
      } else {
        bool is_dot = in_text && c == '.';
        if (segment == 0) {
          if (total == 0 && !is_dot) break;
          return fail(std::string("empty identifier segment in ") + part_name(part));
        }
        if (part == Part::pre && segment > 1 && !nondigit && rest[total] == '0') {
          return fail(std::string("invalid leading zero in ") + part_name(part));
        }
        total += segment;
        if (!is_dot) break;
        ++total;
        segment = 0;
        nondigit = false;
      }
    }
    out = std::string(rest.substr(0, total));
    rest.remove_prefix(total);
    if (out.empty()) return fail(std::string("empty identifier segment in ") + part_name(part));
    return true;
  }
};

// Pre-release identifiers compare numerically when both are numbers;
// numbers sort below text.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto is_num = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (;;) {
    std::size_t ia = a.find('.'), ib = b.find('.');
    std::string_view x = a.substr(0, ia), y = b.substr(0, ib);
    std::strong_ordering c = std::strong_ordering::equal;
    bool nx = is_num(x), ny = is_num(y);
    if (nx && ny) {
      c = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
    } else if (nx != ny) {
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x.compare(y) <=> 0;
    }
    if (c != 0) return c;
    if (ia == std::string_view::npos || ib == std::string_view::npos) {
      if (ia == ib) return std::strong_ordering::equal;
      return ia == std::string_view::npos ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    a.remove_prefix(ia + 1);
    b.remove_prefix(ib + 1);
  }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  Parser p{text, {}};
  Version v;
  if (!p.number(Part::major, v.major) || !p.dot(Part::major) || !p.number(Part::minor, v.minor) ||
      !p.dot(Part::minor) || !p.number(Part::patch, v.patch)) {
    return std::unexpected(std::move(p.error));
  }
  Part last = Part::patch;
  if (!p.rest.empty() && p.rest[0] == '-') {
    p.rest.remove_prefix(1);
    last = Part::pre;
    if (!p.identifier(Part::pre, v.pre)) return std::unexpected(std::move(p.error));
  }
  if (!p.rest.empty() && p.rest[0] == '+') {
    p.rest.remove_prefix(1);
    last = Part::build;
    if (!p.identifier(Part::build, v.build)) return std::unexpected(std::move(p.error));
  }
  if (!p.rest.empty()) {
    return std::unexpected("unexpected character " + quoted_char(p.rest) + " after " + part_name(last));
  }
  return v;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre(a.pre, b.pre);
}

}  // namespace sorvane::version
