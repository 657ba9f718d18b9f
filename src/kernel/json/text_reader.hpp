#pragma once

// Reading JSON text piece by piece, for a caller that takes a few members of
// an object and keeps each as a value tree or as the text it was sent as.
// Every call returns false on a failure, which error() then holds with the
// text and place parse() would give.

#include <string>
#include <string_view>

#include "kernel/json/detail/text_reader.hpp"

namespace sorvane::json {

class PieceReader {
 public:
  explicit PieceReader(std::string_view text) noexcept : reader_(text) {}

  // Whether the next value is an object; if so, enters it.
  bool enter_object();
  // Inside the entered object: the next member's key, positioned at its
  // value; has is false at the end of the object, which is then left.
  bool next_member(std::string& key, bool& has);
  // The next value into `out` when it is a string (is_string tells); any
  // other value is stepped over.
  bool string_or_skip(std::string& out, bool& is_string) {
    is_string = reader_.peek() == '"';
    return is_string ? reader_.parse_string(out) : reader_.skip_value();
  }
  // The next value as a tree.
  bool value(Value& out) { return reader_.parse_value(out); }
  // Steps over the next value; raw is its text as written, without the
  // white space around it.
  bool skip(std::string_view& raw);
  // Only white space may follow.
  bool finish() { return reader_.finish(); }

  const Error& error() noexcept { return reader_.error(); }

 private:
  detail::TextReader reader_;
  bool first_ = true;
};

}  // namespace sorvane::json
