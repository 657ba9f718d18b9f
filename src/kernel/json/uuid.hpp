#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"

namespace sorvane::json {

// A UUID. Read from any standard text form (hyphenated, 32 digits, in
// braces, or as a "urn:uuid:" URN, digits in either case); written as 36
// characters, 8-4-4-4-12, lower-case. The default value is the nil UUID.
class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // The UUID, or the parser's reason, e.g. "invalid group count: expected 5, found 1".
  static std::expected<Uuid, std::string> parse(std::string_view text);

  std::string to_string() const;
  void append_to(std::string& out) const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const { return *this == Uuid(); }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

namespace detail {
std::expected<Uuid, std::string> parse_uuid_field(std::string_view text);
void format_uuid_field(const Uuid& u, std::string& out);
}  // namespace detail

// As a JSON value: a string; a text that is no UUID fails with
// "UUID parsing failed: " and the reason, another kind with the invalid-type
// error expecting "a formatted UUID string".
constexpr auto json_form(Tag<Uuid>) {
  return parsed_text<Uuid>("a formatted UUID string", &detail::parse_uuid_field, &detail::format_uuid_field);
}

}  // namespace sorvane::json
