#pragma once

// JSON text <-> value tree.

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json/error.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::json {

// Objects and arrays may nest this deep; the next level fails with
// "recursion limit exceeded".
inline constexpr int nesting_limit = 128;

// Parses one JSON value; only white space may follow it. The text is taken as
// bytes: strings must hold UTF-8. Objects keep the last value of a repeated key.
std::expected<Value, Error> parse(std::string_view text);

// The same text with the white space between its tokens taken out, every
// token kept byte for byte (keys in their order, strings as escaped). Fails
// as parse() does on text that is not JSON.
std::expected<std::string, Error> compact(std::string_view text);

enum class Style : std::uint8_t {
  compact,  // no spaces or line breaks
  pretty,   // one member or element a line, indented by two spaces
};

// Writes JSON text token by token. Keys are written in the order given;
// strings are escaped (quote, backslash, control characters) and bytes that
// are not UTF-8 become U+FFFD; floats take the shortest form that reads back
// ("5.0", "0.1", "1e20"), non-finite floats are written as null.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::compact) : out_(out), style_(style) {}

  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, std::uint64_t> &&
             !std::same_as<I, std::int64_t>)
  void number(I n) {
    if constexpr (std::is_signed_v<I>) {
      number(static_cast<std::int64_t>(n));
    } else {
      number(static_cast<std::uint64_t>(n));
    }
  }
  void number(double x);
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);

  Style style() const { return style_; }

 private:
  void before_value();
  void newline_indent();
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  Style style_;
  bool after_key_ = false;
  // Containers open, and whether the innermost has anything in it yet (the
  // ones around it always have: they hold it).
  std::size_t depth_ = 0;
  bool filled_ = false;
};

void write(std::string& out, const Value& v, Style style = Style::compact);
std::string to_text(const Value& v, Style style = Style::compact);

// Appends s as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view s);
// Appends x in the writer's float form.
void append_f64(std::string& out, double x);

}  // namespace sorvane::json
