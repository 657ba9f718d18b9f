#pragma once

// The texts of read failures. Each builder returns the message alone; a
// reader of JSON text adds the place (see Error::text).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kernel/json/value.hpp"

namespace sorvane::json {

// What was found, as the messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"a\"", "sequence", "map".
std::string unexpected(const Value& v);
std::string unexpected_integer(std::uint64_t n);
std::string unexpected_integer(std::int64_t n);
std::string unexpected_float(double x);
std::string unexpected_string(std::string_view s);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// A float as the messages show it: shortest digits that read back, never an
// exponent, ".0" added to whole numbers ("5.0", "0.0000001").
std::string display_f64(double x);

// A text in double quotes, quotes and backslashes escaped and control
// characters written as \u{..}: the debug form of a text.
std::string debug_quote(std::string_view s);
void append_debug_quoted(std::string& out, std::string_view s);

}  // namespace sorvane::json
