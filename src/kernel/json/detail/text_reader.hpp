#pragma once

// The lexer under parse() and the record readers of JSON text. Every failing
// call sets error() and returns false; the caller stops at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json/error.hpp"
#include "kernel/json/text.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::json::detail {

class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space and returns the next byte, or -1 at the end.
  int peek() noexcept {
    while (cur_ < end_) {
      unsigned char c = static_cast<unsigned char>(*cur_);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++cur_;
    }
    return -1;
  }
  void bump() noexcept { ++cur_; }
  // Where reading stands in the text.
  const char* position() const noexcept { return cur_; }

  Error& error() noexcept { return error_; }

  // Failures placed after what was read so far, and at the next byte.
  bool fail_here(std::string message);
  bool fail_peek(std::string message);
  // Gives the error the current place unless it has one.
  void place(Error& e) const;

  // Entering an array or object (the bracket not yet consumed).
  bool enter() {
    if (depth_left_-- == 0) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() noexcept { ++depth_left_; }

  // The next value, white space first.
  bool parse_value(Value& out);
  // Reads and drops the next value.
  bool skip_value();
  // At an opening quote (peeked, not consumed).
  bool parse_string(std::string& out);
  // At a scalar: literal, number or string (peeked); containers are not scalars.
  bool parse_scalar(Value& out);
  // After the first letter of a literal was consumed.
  bool expect_ident(const char* rest);

  // Fails with the invalid-type error for the next value, as reading it would
  // show it: a scalar is read first, a container is named at its bracket.
  bool fail_invalid_type(std::string_view expected);

  // Array elements, after '[' was consumed: has tells whether one follows
  // (then positioned at it); at the end ']' is left unconsumed.
  bool seq_next(bool& first, bool& has);
  // Object members, after '{' was consumed: reads the next key; at the end
  // '}' is left unconsumed.
  bool map_next_key(bool& first, std::string& key, bool& has);
  bool map_colon();
  // After the elements a record took: the closing bracket, or the error for
  // what follows.
  bool seq_end();
  // After a record-level failure inside brackets: steps over white space and
  // the closing bracket when it is next, then places the error.
  void settle(char close);

  // Only white space may follow the value.
  bool finish();

 private:
  bool parse_array(Value& out);
  bool parse_object(Value& out);
  bool parse_number(Value& out);
  bool parse_escape(std::string& out);
  bool hex4(unsigned& n);
  bool fail_at(std::string message, const char* at);
  void locate(Error& e, const char* at) const;

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_left_ = nesting_limit;
  Error error_;
  std::string scratch_;
  // Items of the containers being read, innermost last.
  std::vector<Value> values_;
  std::vector<Member> members_;
};

}  // namespace sorvane::json::detail
