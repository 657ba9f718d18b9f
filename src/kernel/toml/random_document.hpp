#pragma once
// Random toml++ documents for round-trip checks: keys and strings with
// quotes, escapes, control characters and non-ASCII text, every value type,
// nested tables, arrays of tables and inline tables inside arrays.

#include "kernel/toml/toml.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace sorvane::toml_io::testing {

// A byte source: a seeded generator in the property test, the fuzzer's
// input in the fuzz target (zeros once it runs out).
template <class Next>
class RandomDocument {
 public:
  explicit RandomDocument(Next next) : next_(std::move(next)) {}

  toml::table table(int depth = 0) {
    toml::table t;
    const unsigned n = below(depth == 0 ? 7 : 4);
    for (unsigned i = 0; i < n; ++i) {
      std::string k = key();
      const unsigned kind = below(10);
      if (kind == 0 && depth < 3) {
        t.insert_or_assign(k, table(depth + 1));
      } else if (kind == 1 && depth < 3) {
        toml::array a;
        for (unsigned j = 0, m = 1 + below(3); j < m; ++j) a.push_back(table(depth + 1));
        t.insert_or_assign(k, std::move(a));
      } else {
        insert_value(t, k, depth);
      }
    }
    return t;
  }

 private:
  unsigned byte() { return static_cast<unsigned>(next_()) & 0xFF; }
  unsigned below(unsigned n) { return byte() % n; }

  std::string text(unsigned max_len) {
    static constexpr const char* pieces[] = {"a", "Z", "_", "-", "7", " ", ".", "\"", "\\", "\n", "\t", "\r", "\x01",
                                             "\x7f", "'", "=", "#", "[", "]", "é", "设置", "\u2028", "😀", "\x1b"};
    std::string s;
    for (unsigned i = 0, n = below(max_len + 1); i < n; ++i) s += pieces[below(std::size(pieces))];
    return s;
  }

  std::string key() { return text(6); }

  double number() {
    switch (below(8)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return -0.0;
      case 4: return static_cast<double>(static_cast<int>(byte()) - 128);
      case 5: return 1e300 * (byte() + 1);
      case 6: return std::ldexp(static_cast<double>(byte() + 1), -static_cast<int>(byte()));
      default: return (byte() * 256.0 + byte()) / 7.0;
    }
  }

  toml::date date() { return toml::date{1 + below(9999), 1 + below(12), 1 + below(28)}; }
  toml::time time() {
    const unsigned ns = below(3) == 0 ? 0u : byte() * 3'900'001u % 1'000'000'000u;
    return toml::time{below(24), below(60), below(60), ns};
  }

  // Calls `put` with one value of a random type.
  template <class Put>
  void value(Put&& put, int depth) {
    switch (below(11)) {
      case 0: put(below(2) == 1); break;
      case 1: put(static_cast<std::int64_t>(byte() * 0x0101010101010101ULL)); break;
      case 2: put(number()); break;
      case 3: put(date()); break;
      case 4: put(time()); break;
      case 5: {
        toml::date_time dt{date(), time()};
        if (below(2)) dt.offset = toml::time_offset{0, static_cast<int>((byte() * 256 + byte()) % 2879) - 1439};
        put(dt);
        break;
      }
      case 6: put(array(depth + 1)); break;
      default: put(text(12)); break;
    }
  }

  void add(toml::table& t, const std::string& k, int depth) {
    value([&](auto&& v) { t.insert_or_assign(k, std::forward<decltype(v)>(v)); }, depth);
  }

  void insert_value(toml::table& t, const std::string& k, int depth) { add(t, k, depth); }

  toml::array array(int depth) {
    toml::array a;
    for (unsigned i = 0, n = below(4); i < n; ++i) {
      const unsigned kind = below(6);
      if (kind == 0 && depth < 4) {
        a.push_back(array(depth + 1));
      } else if (kind == 1 && depth < 4) {
        toml::table inline_table;
        for (unsigned j = 0, m = below(3); j < m; ++j) add(inline_table, key(), depth + 1);
        a.push_back(std::move(inline_table));
      } else {
        value([&](auto&& v) { a.push_back(std::forward<decltype(v)>(v)); }, depth + 1);
      }
    }
    return a;
  }

  Next next_;
};

}  // namespace sorvane::toml_io::testing
