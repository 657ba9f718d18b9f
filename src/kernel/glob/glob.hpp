#pragma once
// A small glob matcher for labels and similar short names. A pattern is
// compiled once and then matched against whole texts, letter case included:
//   ?        any one character
//   *        any run of characters, the empty run included ("**" is the same)
//   [abc]    one of the listed characters; "a-z" is a range, "[!...]" the
//            complement; a "]" right after "[" or "[!" stands for itself
// Everything else stands for itself. Characters are UTF-8 code points; a
// byte that is not part of valid UTF-8 counts as one character.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::glob {

struct CompileError {
  std::size_t offset = 0;  // byte offset in the pattern
  std::string message;     // e.g. "unclosed character class"

  std::string text() const;  // "<message> at <offset>"
};

class Pattern {
 public:
  static std::expected<Pattern, CompileError> compile(std::string_view pattern);

  // Whether the whole of `text` matches.
  bool matches(std::string_view text) const noexcept;

  const std::string& source() const noexcept { return source_; }
  // True when the pattern holds no wildcard, so it matches only its own text.
  bool is_literal() const noexcept { return tokens_.empty(); }

  bool operator==(const Pattern& other) const noexcept { return source_ == other.source_; }

 private:
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
  };
  enum class Op : std::uint8_t { literal, any_one, any_run, one_of, none_of };
  struct Token {
    Op op;
    std::uint32_t begin;  // literal: byte range in source_; classes: index range in ranges_
    std::uint32_t end;
  };

  bool match_tokens(std::string_view text) const noexcept;
  bool in_class(const Token& token, std::uint32_t cp) const noexcept;

  std::string source_;
  std::vector<Token> tokens_;  // empty for a pattern without wildcards
  std::vector<Range> ranges_;
};

}  // namespace sorvane::glob
