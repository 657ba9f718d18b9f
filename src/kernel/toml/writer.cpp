#include "kernel/toml/writer.hpp"

#include "kernel/text/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace sorvane::toml_io {
namespace {

constexpr bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_digits(std::string& out, unsigned value, int width) {
  char buf[12];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

void append_date(std::string& out, const toml::date& d) {
  append_digits(out, d.year, 4);
  out += '-';
  append_digits(out, d.month, 2);
  out += '-';
  append_digits(out, d.day, 2);
}

void append_time(std::string& out, const toml::time& t) {
  append_digits(out, t.hour, 2);
  out += ':';
  append_digits(out, t.minute, 2);
  out += ':';
  append_digits(out, t.second, 2);
  if (t.nanosecond != 0) {
    std::string frac;
    append_digits(frac, t.nanosecond, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
}

void append_date_time(std::string& out, const toml::date_time& dt) {
  append_date(out, dt.date);
  out += 'T';
  append_time(out, dt.time);
  if (!dt.offset) return;
  int minutes = dt.offset->minutes;
  if (minutes == 0) {
    out += 'Z';
    return;
  }
  out += minutes < 0 ? '-' : '+';
  minutes = std::abs(minutes);
  append_digits(out, static_cast<unsigned>(minutes / 60), 2);
  out += ':';
  append_digits(out, static_cast<unsigned>(minutes % 60), 2);
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  std::expected<void, WriteError> root(const Table& t) {
    std::vector<std::string_view> path;
    if (auto r = plain_entries(t); !r) return r;
    return sub_entries(t, path);
  }

 private:
  std::expected<void, WriteError> header(const std::vector<std::string_view>& path, bool array) {
    if (!out_.empty()) out_ += '\n';
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i) out_ += '.';
      if (auto r = append_key(out_, path[i]); !r) return r;
    }
    out_ += array ? "]]\n" : "]\n";
    return {};
  }

  static std::expected<void, WriteError> unique_keys(const Table& t) {
    std::vector<std::string_view> keys;
    keys.reserve(t.entries().size());
    for (const auto& e : t.entries()) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
      return std::unexpected(WriteError{"a key stands twice in one table"});
    }
    return {};
  }

  std::expected<void, WriteError> plain_entries(const Table& t) {
    if (auto r = unique_keys(t); !r) return r;
    for (const auto& e : t.entries()) {
      if (e.kind != Table::Kind::value) continue;
      if (auto r = append_key(out_, e.key); !r) return r;
      out_ += " = ";
      if (auto r = append_value(out_, e.value); !r) return r;
      out_ += '\n';
    }
    return {};
  }

  std::expected<void, WriteError> sub_entries(const Table& t, std::vector<std::string_view>& path) {
    for (const auto& e : t.entries()) {
      if (e.kind == Table::Kind::value) continue;
      path.push_back(e.key);
      for (const Table& sub : e.tables) {
        if (auto r = table(sub, path, e.kind == Table::Kind::tables); !r) return r;
      }
      path.pop_back();
    }
    return {};
  }

  std::expected<void, WriteError> table(const Table& t, std::vector<std::string_view>& path, bool array_element) {
    const bool has_plain = std::any_of(t.entries().begin(), t.entries().end(),
                                       [](const auto& e) { return e.kind == Table::Kind::value; });
    if (array_element || has_plain || t.empty()) {
      if (auto r = header(path, array_element); !r) return r;
    }
    if (auto r = plain_entries(t); !r) return r;
    return sub_entries(t, path);
  }

  std::string& out_;
};

}  // namespace

std::expected<void, WriteError> append_key(std::string& out, std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) {
    out += key;
    return {};
  }
  if (!text::is_utf8(key)) return std::unexpected(WriteError{"a key is not UTF-8"});
  return append_string(out, key);
}

std::expected<void, WriteError> append_string(std::string& out, std::string_view text) {
  if (!text::is_utf8(text)) return std::unexpected(WriteError{"a string is not UTF-8"});
  out += '"';
  std::size_t run = 0;  // start of the bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != 0x7F && u != '"' && u != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += "0123456789ABCDEF"[u >> 4];
        out += "0123456789ABCDEF"[u & 0x0F];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
  return {};
}

void append_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::expected<void, WriteError> append_value(std::string& out, const Value& value) {
  struct Visit {
    std::string& out;
    std::expected<void, WriteError> operator()(bool b) const {
      out += b ? "true" : "false";
      return {};
    }
    std::expected<void, WriteError> operator()(std::int64_t n) const {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
      out.append(buf, end);
      return {};
    }
    std::expected<void, WriteError> operator()(double x) const {
      append_float(out, x);
      return {};
    }
    std::expected<void, WriteError> operator()(const std::string& s) const { return append_string(out, s); }
    std::expected<void, WriteError> operator()(const toml::date& d) const {
      append_date(out, d);
      return {};
    }
    std::expected<void, WriteError> operator()(const toml::time& t) const {
      append_time(out, t);
      return {};
    }
    std::expected<void, WriteError> operator()(const toml::date_time& dt) const {
      append_date_time(out, dt);
      return {};
    }
    std::expected<void, WriteError> operator()(const Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        out += i ? ", " : "";
        if (auto r = append_value(out, a.items[i]); !r) return r;
      }
      out += ']';
      return {};
    }
    std::expected<void, WriteError> operator()(const InlineTable& t) const {
      std::vector<std::string_view> keys;
      for (const auto& kv : t.entries) keys.push_back(kv.key);
      std::sort(keys.begin(), keys.end());
      if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        return std::unexpected(WriteError{"a key stands twice in one table"});
      }
      if (t.entries.empty()) {
        out += "{}";
        return {};
      }
      out += "{ ";
      for (std::size_t i = 0; i < t.entries.size(); ++i) {
        out += i ? ", " : "";
        if (auto r = append_key(out, t.entries[i].key); !r) return r;
        out += " = ";
        if (auto r = append_value(out, t.entries[i].value); !r) return r;
      }
      out += " }";
      return {};
    }
  };
  return std::visit(Visit{out}, value.data);
}

std::expected<std::string, WriteError> write(const Table& root) {
  std::string out;
  out.reserve(1024);
  Writer w(out);
  if (auto r = w.root(root); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace sorvane::toml_io
