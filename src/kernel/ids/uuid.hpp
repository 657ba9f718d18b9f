#pragma once
// Fresh UUIDs (random v4, time-ordered v7) and the process's client session id.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace sorvane::ids {

using UuidBytes = std::array<std::uint8_t, 16>;

// 122 random bits from the operating system's generator.
UuidBytes new_uuid_v4();

// 48 bits of Unix milliseconds (the time clamped to the 48-bit range),
// then 74 random bits.
UuidBytes new_uuid_v7(std::chrono::system_clock::time_point now);

// Time-ordered ids that keep increasing: 48 bits of Unix milliseconds, a
// 42-bit counter (12 bits in place of rand_a, 30 bits after the variant)
// and 32 random bits. A new millisecond seeds the counter at random with
// its top bit clear; within one millisecond it counts up, and when it runs
// out (or the clock steps back) the time borrows from the next millisecond,
// so ids from one generator never go backwards.
class UuidV7Generator {
 public:
  UuidBytes next(std::uint64_t unix_ms);

 private:
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
};

// From the process's one generator at the current time.
UuidBytes new_uuid_v7();

// The v7 layout over given parts; the bits that version and variant take
// are overwritten.
UuidBytes uuid_v7_from(std::uint64_t unix_ms, std::span<const std::uint8_t, 10> random);

// 36 characters, lower-case, hyphenated 8-4-4-4-12.
std::string uuid_text(const UuidBytes& id);

// The process's client session id: a v7 UUID as text, made on the first call
// and the same for the life of the process. Never fails.
const std::string& client_session_id();

// Fills `out` from the operating system's generator; falls back to another
// source when that fails, so it never fails itself.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace sorvane::ids
