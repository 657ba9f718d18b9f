#pragma once
// A fast, shared source of uniform 64-bit draws for jitter and fairness; not
// for anything secret. It keeps no per-thread state, so a coroutine may call
// it on either side of a suspension point.

#include <cstdint>

namespace sorvane::async {

std::uint64_t fast_random() noexcept;

}  // namespace sorvane::async
