// Compiles the first line of the input as a pattern and matches it against
// the rest, checking the answer against a plain recursive matcher over
// code points.
#include "kernel/glob/glob.hpp"
#include "kernel/text/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint32_t> chars(std::string_view s) {
  std::vector<std::uint32_t> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    std::uint32_t cp = 0;
    std::size_t n = sorvane::text::decode_utf8(p, end, cp);
    if (n == 0) {
      cp = 0x110000 + *p;
      n = 1;
    }
    out.push_back(cp);
    p += n;
  }
  return out;
}

// Pattern and text as code points; classes are parsed as they are met.
// Answers are remembered per (pattern position, text position), so a
// pattern full of stars stays polynomial.
struct Reference {
  const std::vector<std::uint32_t>& pat;
  const std::vector<std::uint32_t>& txt;
  std::vector<std::int8_t> memo = std::vector<std::int8_t>((pat.size() + 1) * (txt.size() + 1), -1);

  bool operator()(std::size_t pi, std::size_t ti) {
    std::int8_t& slot = memo[pi * (txt.size() + 1) + ti];
    if (slot < 0) slot = compute(pi, ti) ? 1 : 0;
    return slot == 1;
  }

  bool compute(std::size_t pi, std::size_t ti);
};

bool Reference::compute(std::size_t pi, std::size_t ti) {
  auto& reference = *this;
  if (pi == pat.size()) return ti == txt.size();
  const std::uint32_t c = pat[pi];
  if (c == '*') {
    for (std::size_t k = ti; k <= txt.size(); ++k) {
      if (reference(pi + 1, k)) return true;
    }
    return false;
  }
  if (ti == txt.size()) return false;
  if (c == '?') return reference(pi + 1, ti + 1);
  if (c == '[') {
    std::size_t i = pi + 1;
    bool negate = i < pat.size() && pat[i] == '!';
    if (negate) ++i;
    bool found = false;
    bool first = true;
    while (pat[i] != ']' || first) {
      first = false;
      std::uint32_t low = pat[i++];
      std::uint32_t high = low;
      if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
        high = pat[i + 1];
        i += 2;
      }
      if (low <= txt[ti] && txt[ti] <= high) found = true;
    }
    return found != negate && reference(i + 1, ti + 1);
  }
  return c == txt[ti] && reference(pi + 1, ti + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  std::string_view pattern = input.substr(0, newline);
  std::string_view text = input.substr(newline + 1);
  if (pattern.size() > 64 || text.size() > 64) return 0;
  auto compiled = sorvane::glob::Pattern::compile(pattern);
  if (!compiled) return 0;
  const auto pat = chars(pattern);
  const auto txt = chars(text);
  if (compiled->matches(text) != Reference{pat, txt}(0, 0)) std::abort();
  return 0;
}
