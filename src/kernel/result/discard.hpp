#pragma once
// Dropping a result on purpose. Every such place names its reason, so that
// `discard(` finds them all and a bare cast to void stands out as a mistake.
//
//   result::discard(vault->vault_close(), "the process ends either way");

#include <cstddef>

namespace sorvane::result {

template <class T, std::size_t N>
constexpr void discard(T&& /*dropped*/, const char (& /*why*/)[N]) noexcept {
  static_assert(N > 1, "say why the result is dropped");
}

}  // namespace sorvane::result
