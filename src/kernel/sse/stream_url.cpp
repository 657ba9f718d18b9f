#include "kernel/sse/stream_url.hpp"

namespace sorvane::sse {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string stream_url(std::string_view base, std::initializer_list<std::string_view> segments,
                       std::initializer_list<QueryParam> query) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  for (std::string_view s : segments) {
    out += '/';
    append_encoded(out, s);
  }
  char sep = '?';
  for (const QueryParam& p : query) {
    out += sep;
    sep = '&';
    append_encoded(out, p.name);
    out += '=';
    append_encoded(out, p.value);
  }
  return out;
}

std::string user_stream_url(std::string_view base, std::string_view token, std::uint64_t last_event_id) {
  const std::string last = std::to_string(last_event_id);
  return stream_url(base, {"sse", "user", "me"}, {{"token", token}, {"last_event_id", last}});
}

std::string room_stream_url(std::string_view base, std::string_view room_id, std::string_view token,
                            std::uint64_t last_event_id, std::string_view conn) {
  const std::string last = std::to_string(last_event_id);
  return stream_url(base, {"sse", "room", room_id}, {{"token", token}, {"last_event_id", last}, {"conn", conn}});
}

}  // namespace sorvane::sse
