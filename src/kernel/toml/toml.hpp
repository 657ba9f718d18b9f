#pragma once
// The TOML reader (toml++), built without exceptions: parse() gives a
// result that holds the table or the reader's error.

// Every use of toml++ comes through here. Its internal assertions are off:
// some hold only for well-formed input (a malformed time after a date's
// "T"), and the files we read are written by hand.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvane::toml_io {

struct ParseError {
  std::string message;  // the reader's own words, without place or quote
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

std::expected<toml::table, ParseError> parse(std::string_view text);

}  // namespace sorvane::toml_io
