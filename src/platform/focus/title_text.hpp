#pragma once
// Window titles as the desktop hands them over: bytes that claim to be UTF-8
// (ill-formed parts become U+FFFD) or Latin-1, cut at 1024 UTF-16 units.

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane::platform::focus {

inline constexpr std::size_t kTitleUnits = 1024;

std::string title_from_utf8(std::string_view bytes, std::size_t max_units = kTitleUnits);
std::string title_from_latin1(std::string_view bytes, std::size_t max_units = kTitleUnits);

}  // namespace sorvane::platform::focus
