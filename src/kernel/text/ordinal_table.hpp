#pragma once
// Numbers for texts in the order they were first seen: the first text is 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane::text {

struct OrdinalTable {
  std::vector<std::string> texts;  // by number - 1
  std::unordered_map<std::string, std::uint32_t> numbers;

  // The text numbered `n`, or none.
  const std::string* text_of(std::uint32_t n) const {
    return n >= 1 && n <= texts.size() ? &texts[n - 1] : nullptr;
  }
  std::optional<std::uint32_t> number_of(const std::string& text) const {
    auto it = numbers.find(text);
    return it == numbers.end() ? std::nullopt : std::optional(it->second);
  }
};

// The number held for exactly this text, else the next one, after adding it.
std::uint32_t ordinal_of(OrdinalTable& table, std::string_view text);

}  // namespace sorvane::text
