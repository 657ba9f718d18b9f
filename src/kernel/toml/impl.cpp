// The one translation unit that compiles the reader. Without NDEBUG its
// assumptions become the (disabled) assertions instead of optimiser hints,
// which malformed input would break.
#undef NDEBUG
#define TOML_IMPLEMENTATION
#include "kernel/toml/toml.hpp"

namespace sorvane::toml_io {

std::expected<toml::table, ParseError> parse(std::string_view text) {
  toml::parse_result result = toml::parse(text);
  if (!result) {
    const toml::parse_error& e = result.error();
    return std::unexpected(ParseError{std::string(e.description()), static_cast<std::uint32_t>(e.source().begin.line),
                                      static_cast<std::uint32_t>(e.source().begin.column)});
  }
  return std::move(result).table();
}

}  // namespace sorvane::toml_io
