#include "kernel/url/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <vector>

#include "kernel/text/ascii_case.hpp"
#include "kernel/text/hex.hpp"

namespace sorvane::url {

namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Percent-encode sets, cumulative as the URL standard defines them.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set s) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (s) {
    case Set::c0: return false;
    case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query: return in_set(c, Set::query) || c == '\'';
    case Set::path: return in_set(c, Set::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void encode_into(std::string& out, std::string_view s, Set set) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      text::append_hex(out, c, text::HexCase::upper);
    } else {
      out += ch;
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && text::hex_value(s[i + 1]) >= 0 && text::hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// ---- IPv4 ----

bool ipv4_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  out = 0;
  for (char c : s) {
    int v = text::hex_value(c);
    if (v < 0 || v >= radix) return false;
    out = std::min<std::uint64_t>(out * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(v),
                                  std::uint64_t{1} << 40);
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  std::uint64_t n;
  return ipv4_number(last, n);
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::uint64_t numbers[4] = {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!ipv4_number(parts[i], numbers[i])) return std::nullopt;
    if (i + 1 < parts.size() && numbers[i] > 255) return std::nullopt;
  }
  std::size_t n = parts.size();
  if (numbers[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t addr = numbers[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) addr += numbers[i] << (8 * (3 - i));
  return std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0, compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  auto end = [&]() { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && !end() && text::hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(text::hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end()) {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!end()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (!end() && is_digit(at(p))) {
          int d = at(p) - '0';
          if (v4 == -1) {
            v4 = d;
          } else if (v4 == 0) {
            return std::nullopt;
          } else {
            v4 = v4 * 10 + d;
          }
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!end() && at(p) == ':') {
      ++p;
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ----

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text::ascii_lowercase(domain);
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  }();
  if (!idna) return Fail("invalid international domain name");
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  // Length and hyphen rules are not applied to URL hosts.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::expected<std::string, std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']') return Fail("invalid IPv6 address");
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return Fail("invalid IPv6 address");
    return *v6;
  }
  if (!special) {
    for (char c : in) {
      if (c != '%' && forbidden_host(static_cast<unsigned char>(c))) return Fail("invalid domain character");
    }
    std::string out;
    encode_into(out, in, Set::c0);
    return out;
  }
  std::string domain = percent_decode(in);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return Fail("empty host");
  for (char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return Fail("invalid domain character");
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return Fail("invalid IPv4 address");
    return *v4;
  }
  return ascii;
}

// ---- paths ----

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  return text::equals_ignore_ascii_case(s, ".%2e") || text::equals_ignore_ascii_case(s, "%2e.") ||
         text::equals_ignore_ascii_case(s, "%2e%2e");
}

// path starts at a slash (or is empty); special schemes take "\" as "/".
void append_path(std::string& out, std::string_view path, bool special) {
  std::vector<std::string> segments;
  if (!path.empty()) path.remove_prefix(1);
  for (;;) {
    std::size_t cut = special ? path.find_first_of("/\\") : path.find('/');
    std::string_view seg = path.substr(0, cut);
    bool last = cut == std::string_view::npos;
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      encode_into(enc, seg, Set::path);
      segments.push_back(std::move(enc));
    }
    if (last) break;
    path.remove_prefix(cut + 1);
  }
  for (const std::string& s : segments) {
    out += '/';
    out += s;
  }
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view raw) {
  // Leading and trailing controls and spaces go, and so do tabs and line
  // breaks anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  in.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];
  }

  if (in.empty() || !is_alpha(in[0])) return Fail("relative URL without a base");
  std::size_t colon = 1;
  while (colon < in.size() && (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' ||
                               in[colon] == '-' || in[colon] == '.')) {
    ++colon;
  }
  if (colon >= in.size() || in[colon] != ':') return Fail("relative URL without a base");

  Url u;
  for (std::size_t i = 0; i < colon; ++i) u.scheme_ += text::ascii_lower(in[i]);
  const bool special = is_special(u.scheme_);
  std::string_view rest = std::string_view(in).substr(colon + 1);

  // Query and fragment first: they end everything before them.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string f;
    encode_into(f, rest.substr(hash + 1), Set::fragment);
    u.fragment_ = std::move(f);
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  std::string_view query_text;
  bool has_query = question != std::string_view::npos;
  if (has_query) {
    query_text = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  std::string userinfo;
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool authority = false;
  std::string_view auth;
  if (special && u.scheme_ != "file") {
    std::size_t p = 0;
    while (p < rest.size() && is_slash(rest[p])) ++p;
    rest.remove_prefix(p);
    authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    authority = true;
  }
  if (authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    auth = rest.substr(0, end);
    rest.remove_prefix(end);

    std::string_view hostport = auth;
    std::size_t at = auth.rfind('@');
    if (at != std::string_view::npos && u.scheme_ != "file") {
      std::string_view info = auth.substr(0, at);
      hostport = auth.substr(at + 1);
      std::size_t sep = info.find(':');
      std::string user, pass;
      encode_into(user, info.substr(0, sep), Set::userinfo);
      if (sep != std::string_view::npos) encode_into(pass, info.substr(sep + 1), Set::userinfo);
      if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
      if (hostport.empty()) return Fail("empty host");
    }
    std::string_view host_text = hostport, port_text;
    bool has_port = false;
    if (!hostport.empty() && hostport[0] == '[') {
      std::size_t close = hostport.find(']');
      if (close == std::string_view::npos) return Fail("invalid IPv6 address");
      host_text = hostport.substr(0, close + 1);
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Fail("invalid IPv6 address");
        has_port = true;
        port_text = after.substr(1);
      }
    } else if (std::size_t c = hostport.find(':'); c != std::string_view::npos && u.scheme_ != "file") {
      host_text = hostport.substr(0, c);
      port_text = hostport.substr(c + 1);
      has_port = true;
    }
    if (has_port && !port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return Fail("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return Fail("invalid port number");
      }
      if (default_port(u.scheme_) != port) u.port_ = static_cast<std::uint16_t>(port);
    }
    if (host_text.empty()) {
      if (special && u.scheme_ != "file") return Fail("empty host");
      if (has_port || !userinfo.empty()) return Fail("empty host");
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return Fail(host.error());
      u.host_ = std::move(*host);
      if (u.scheme_ == "file" && u.host_ == "localhost") u.host_.clear();
    }
    u.has_host_ = true;
  } else if (u.scheme_ == "file") {
    u.has_host_ = true;  // file URLs always carry a (possibly empty) host
  }

  if (special) {
    if (!rest.empty() && !is_slash(rest[0])) {
      std::string with_slash = "/" + std::string(rest);
      append_path(u.path_, with_slash, true);
    } else {
      append_path(u.path_, rest, true);
    }
  } else if (!rest.empty() && rest[0] == '/') {
    append_path(u.path_, rest, false);
  } else {
    encode_into(u.path_, rest, Set::c0);  // an opaque path
  }

  if (has_query) {
    std::string q;
    encode_into(q, query_text, special ? Set::special_query : Set::query);
    u.query_ = std::move(q);
  }

  u.href_ = u.scheme_ + ":";
  if (u.has_host_) {
    u.href_ += "//";
    u.href_ += userinfo;
    u.href_ += u.host_;
    if (u.port_) u.href_ += ":" + std::to_string(*u.port_);
  } else if (u.path_.starts_with("//")) {
    u.href_ += "/.";  // so that the path does not read back as a host
  }
  u.href_ += u.path_;
  if (u.query_) u.href_ += "?" + *u.query_;
  if (u.fragment_) u.href_ += "#" + *u.fragment_;
  return u;
}

}  // namespace sorvane::url
