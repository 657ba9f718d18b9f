#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) under the
// all-zero key, and the short topic keys built on it that name the origin of
// an alert. The keys are stored nowhere, but the toasts and pop-up cards of
// one origin replace each other by them, so they must not change.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::text {

// The 64-bit SipHash-1-3 of `bytes` with both key halves zero.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept;

// `prefix`, "-", then 16 lower-case hexadecimal digits of the SipHash-1-3
// with both keys zero over the UTF-8 bytes of `text` followed by 0xFF.
std::string hashed_topic_key(std::string_view prefix, std::string_view text);

}  // namespace sorvane::text
