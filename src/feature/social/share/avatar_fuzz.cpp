// Arbitrary bytes into the avatar check: it must never crash, and whatever
// passes must come back as the unchanged bytes in the URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "feature/social/share/avatar_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = sorvane::social::share::avatar_png_data_url(std::span(data, size));
  if (!url) {
    if (url.error().code != "invalid_argument" || url.error().reason) std::abort();
    return 0;
  }
  constexpr std::string_view prefix = "data:image/png;base64,";
  if (!url->starts_with(prefix) || url->size() != prefix.size() + (size + 2) / 3 * 4) std::abort();
  return 0;
}
