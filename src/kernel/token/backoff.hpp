#pragma once
// Spacing of failed renewals (and of retried vault writes): 2, 4, 8, 16,
// 32 s, then 60 s from the sixth failure on, each drawn at random between
// three quarters of the step and the whole step.

#include <chrono>
#include <cstdint>

#include "kernel/token/token_error.hpp"

namespace sorvane::token {

// The step for `failures` consecutive failures (0 counts as 1).
std::chrono::seconds refresh_backoff_step(std::uint32_t failures) noexcept;

// The delay for a given draw from a uniform 64-bit source: draw 0 gives
// 750 ms per step second, the largest draw the whole step; whole
// milliseconds.
std::chrono::milliseconds refresh_backoff_delay(std::uint32_t failures, std::uint64_t draw) noexcept;

// With a draw from the shared fast generator.
std::chrono::milliseconds refresh_backoff_delay(std::uint32_t failures) noexcept;

inline constexpr const char* kBackoffText = "续期退避中：网络暂不可用";

// What a caller gets while renewals are held back.
inline TokenError refresh_backoff_error() { return TokenError::transport(kBackoffText); }

}  // namespace sorvane::token
