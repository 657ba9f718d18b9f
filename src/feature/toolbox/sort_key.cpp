#include "feature/toolbox/sort_key.hpp"

namespace sorvane::toolbox {

namespace {

int digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;
}

char digit_char(int v) { return kSortDigits[static_cast<std::size_t>(v)]; }

std::optional<std::string> between(std::string_view lower, std::optional<std::string_view> upper);

std::string above(std::string_view lower) {
  const int c = lower.empty() ? 0 : digit_of(lower.front());
  if (!lower.empty() && c == 35) return std::string("z") + above(lower.substr(1));
  return std::string(1, digit_char((c + 37) / 2));
}

std::optional<std::string> between(std::string_view lower, std::optional<std::string_view> upper) {
  if (!upper) return above(lower);
  if (!(lower < *upper)) return std::nullopt;
  const std::string_view u = *upper;
  std::size_t i = 0;
  for (; i < u.size(); ++i) {
    const char l = i < lower.size() ? lower[i] : '0';
    if (l != u[i]) break;
  }
  // Keys that differ only by trailing zeros: no key of ours lies between.
  if (i == u.size()) return std::nullopt;
  if (i > 0) {
    auto rest = between(i < lower.size() ? lower.substr(i) : std::string_view(), u.substr(i));
    if (!rest) return std::nullopt;
    return std::string(u.substr(0, i)) + *rest;
  }
  const int c = lower.empty() ? 0 : digit_of(lower.front());
  const int v = digit_of(u.front());
  if (v - c > 1) return std::string(1, digit_char((c + v + 1) / 2));
  if (u.size() == 1) return std::string(1, digit_char(c)) + above(lower.empty() ? lower : lower.substr(1));
  return std::string(1, u.front());
}

}  // namespace

std::optional<std::string> sort_key_between(const std::optional<std::string>& lower,
                                            const std::optional<std::string>& upper) {
  const std::string_view l = lower ? std::string_view(*lower) : std::string_view();
  return between(l, upper ? std::optional<std::string_view>(*upper) : std::nullopt);
}

}  // namespace sorvane::toolbox
