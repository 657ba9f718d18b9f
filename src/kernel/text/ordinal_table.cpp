#include "kernel/text/ordinal_table.hpp"

namespace sorvane::text {

std::uint32_t ordinal_of(OrdinalTable& table, std::string_view text) {
  std::string key(text);
  if (auto it = table.numbers.find(key); it != table.numbers.end()) return it->second;
  table.texts.push_back(key);
  const auto n = static_cast<std::uint32_t>(table.texts.size());
  table.numbers.emplace(std::move(key), n);
  return n;
}

}  // namespace sorvane::text
