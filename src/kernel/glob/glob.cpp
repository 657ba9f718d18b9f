#include "kernel/glob/glob.hpp"

#include "kernel/text/utf8.hpp"

namespace sorvane::glob {

namespace {

// Code points above U+10FFFF stand for the bytes of malformed UTF-8, so
// that such a byte is one character that no class range can hold.
constexpr std::uint32_t kStrayByte = 0x110000;

// The character at `pos`: its code point and its length in bytes (1 or more).
std::size_t next_char(std::string_view s, std::size_t pos, std::uint32_t& cp) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
  const auto* end = reinterpret_cast<const std::uint8_t*>(s.data()) + s.size();
  std::size_t n = text::decode_utf8(p, end, cp);
  if (n == 0) {
    cp = kStrayByte + *p;
    return 1;
  }
  return n;
}

}  // namespace

std::string CompileError::text() const { return message + " at " + std::to_string(offset); }

std::expected<Pattern, CompileError> Pattern::compile(std::string_view pattern) {
  if (!text::is_utf8(pattern)) return std::unexpected(CompileError{0, "pattern is not UTF-8"});
  Pattern out;
  out.source_ = std::string(pattern);
  if (pattern.find_first_of("*?[") == std::string_view::npos) return out;

  auto add_literal_byte = [&](std::size_t pos) {
    if (!out.tokens_.empty() && out.tokens_.back().op == Op::literal && out.tokens_.back().end == pos) {
      ++out.tokens_.back().end;
    } else {
      out.tokens_.push_back({Op::literal, static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(pos + 1)});
    }
  };

  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == '*') {
      // A run of stars is one star.
      if (out.tokens_.empty() || out.tokens_.back().op != Op::any_run) out.tokens_.push_back({Op::any_run, 0, 0});
      ++pos;
    } else if (c == '?') {
      out.tokens_.push_back({Op::any_one, 0, 0});
      ++pos;
    } else if (c == '[') {
      const std::size_t open = pos++;
      Op op = Op::one_of;
      if (pos < pattern.size() && pattern[pos] == '!') {
        op = Op::none_of;
        ++pos;
      }
      const auto first_range = static_cast<std::uint32_t>(out.ranges_.size());
      bool first = true;
      for (;;) {
        if (pos >= pattern.size()) return std::unexpected(CompileError{open, "unclosed character class"});
        if (pattern[pos] == ']' && !first) {
          ++pos;
          break;
        }
        first = false;
        std::uint32_t low = 0;
        pos += next_char(pattern, pos, low);
        std::uint32_t high = low;
        if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
          const std::size_t dash = pos++;
          pos += next_char(pattern, pos, high);
          if (high < low) return std::unexpected(CompileError{dash, "invalid range"});
        }
        out.ranges_.push_back({low, high});
      }
      out.tokens_.push_back({op, first_range, static_cast<std::uint32_t>(out.ranges_.size())});
    } else {
      add_literal_byte(pos++);
    }
  }
  return out;
}

bool Pattern::matches(std::string_view text) const noexcept {
  if (tokens_.empty()) return text == source_;
  return match_tokens(text);
}

bool Pattern::in_class(const Token& token, std::uint32_t cp) const noexcept {
  bool found = false;
  for (std::uint32_t i = token.begin; i < token.end && !found; ++i) {
    found = ranges_[i].first <= cp && cp <= ranges_[i].last;
  }
  return found != (token.op == Op::none_of);
}

bool Pattern::match_tokens(std::string_view text) const noexcept {
  // Every token but a star takes a fixed number of characters, so the only
  // choice to revisit is how much the last star took: linear in space,
  // at most text length times pattern length in time.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t ti = 0;
  std::size_t pos = 0;
  std::size_t star_token = none;
  std::size_t star_pos = 0;
  for (;;) {
    if (ti < tokens_.size()) {
      const Token& t = tokens_[ti];
      std::uint32_t cp = 0;
      switch (t.op) {
        case Op::any_run:
          star_token = ti++;
          star_pos = pos;
          continue;
        case Op::literal: {
          std::string_view lit(source_.data() + t.begin, t.end - t.begin);
          if (text.substr(pos).starts_with(lit)) {
            pos += lit.size();
            ++ti;
            continue;
          }
          break;
        }
        case Op::any_one:
          if (pos < text.size()) {
            pos += next_char(text, pos, cp);
            ++ti;
            continue;
          }
          break;
        case Op::one_of:
        case Op::none_of:
          if (pos < text.size()) {
            std::size_t n = next_char(text, pos, cp);
            if (in_class(t, cp)) {
              pos += n;
              ++ti;
              continue;
            }
          }
          break;
      }
    } else if (pos == text.size()) {
      return true;
    }
    // A mismatch: let the last star take one more character.
    if (star_token == none || star_pos >= text.size()) return false;
    std::uint32_t cp = 0;
    star_pos += next_char(text, star_pos, cp);
    pos = star_pos;
    ti = star_token + 1;
  }
}

}  // namespace sorvane::glob
