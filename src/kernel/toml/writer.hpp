#pragma once
// Writes an ordered document as TOML text that toml++ reads back to the
// same values. Each table's plain keys come first, in their order, then its
// sub-tables and arrays of tables under their headers, in theirs. An empty
// table is written as its header alone; a table that holds nothing but
// sub-tables gets no header of its own. Keys that are not bare are quoted;
// whole floats keep their ".0".

#include "kernel/toml/document.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace sorvane::toml_io {

struct WriteError {
  std::string message;
};

std::expected<std::string, WriteError> write(const Table& root);

// Pieces for texts whose layout is fixed by hand. Each fails only on text
// that is not UTF-8.
std::expected<void, WriteError> append_key(std::string& out, std::string_view key);
std::expected<void, WriteError> append_string(std::string& out, std::string_view text);
std::expected<void, WriteError> append_value(std::string& out, const Value& value);
// Shortest text that reads back as `x`, with ".0" on a whole number.
void append_float(std::string& out, double x);

}  // namespace sorvane::toml_io
