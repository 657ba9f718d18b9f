#pragma once
// Keys that order the active todos: texts over the 36 digits 0-9a-z,
// compared byte by byte, with a new key made between any two.

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::toolbox {

inline constexpr std::string_view kSortDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// A key strictly between `lower` (absent: the empty text) and `upper`
// (absent: unbounded), for keys this function made; none when both are given
// and lower is not below upper.
std::optional<std::string> sort_key_between(const std::optional<std::string>& lower,
                                            const std::optional<std::string>& upper);

}  // namespace sorvane::toolbox
