#pragma once

// Debug forms of the program's own values, written into log lines and fatal
// start-up texts:
//   a variant without content:   Name
//   a variant with a payload:    Name(payload)
//   a record or named fields:    Name { a: 1, b: "x" }
//   a text:                      "a \"quoted\" text"

#include <string>
#include <string_view>

#include "kernel/json/errors.hpp"

namespace sorvane::json {

// Name followed by the payload's debug form in parentheses.
std::string debug_tuple(std::string_view name, std::string_view payload_debug);

class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : out_(name) {}

  // A field whose value is already in its debug form.
  DebugStruct& field(std::string_view name, std::string_view value_debug);
  // A text field, quoted and escaped.
  DebugStruct& text(std::string_view name, std::string_view text);

  std::string finish() const;

 private:
  std::string out_;
  bool any_ = false;
};

}  // namespace sorvane::json
