#pragma once
// The one UUID type: parsed from any standard text form, written in one, and
// made fresh (random v4, time-ordered v7) or from a name (v5); and the process's client session id.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::ids {

// Read from any standard text form (hyphenated, 32 digits, in braces, or as a
// "urn:uuid:" URN, digits in either case); written as 36 characters,
// 8-4-4-4-12, lower-case. The default value is the nil UUID. Ordered by its
// bytes, so time-ordered ids sort by time.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // The UUID, or the parser's reason, e.g. "invalid group count: expected 5, found 1".
  static std::expected<Uuid, std::string> parse(std::string_view text);

  std::string to_string() const;
  void append_to(std::string& out) const;
  constexpr const Bytes& bytes() const { return bytes_; }
  constexpr bool is_nil() const { return *this == Uuid(); }

  constexpr auto operator<=>(const Uuid&) const = default;

 private:
  Bytes bytes_{};
};

// 122 random bits from the operating system's generator.
Uuid new_uuid_v4();

// 48 bits of Unix milliseconds (the time clamped to the 48-bit range),
// then 74 random bits.
Uuid new_uuid_v7(std::chrono::system_clock::time_point now);

// Time-ordered ids that keep increasing: 48 bits of Unix milliseconds, a
// 42-bit counter (12 bits in place of rand_a, 30 bits after the variant)
// and 32 random bits. A new millisecond seeds the counter at random with
// its top bit clear; within one millisecond it counts up, and when it runs
// out (or the clock steps back) the time borrows from the next millisecond,
// so ids from one generator never go backwards.
class UuidV7Generator {
 public:
  Uuid next(std::uint64_t unix_ms);

 private:
  std::uint64_t last_ms_ = 0;
  std::uint64_t counter_ = 0;
};

// From the process's one generator at the current time.
Uuid new_uuid_v7();

// The v7 layout over given parts; the bits that version and variant take
// are overwritten.
Uuid uuid_v7_from(std::uint64_t unix_ms, std::span<const std::uint8_t, 10> random);

// The name-based id of `name` in `ns`: the first 16 bytes of SHA-1 over the
// namespace's bytes and the name's, with version 5 and the RFC variant. The
// same namespace and name always give the same id.
Uuid uuid_v5(const Uuid& ns, std::string_view name);

// The RFC's predefined namespaces.
inline constexpr Uuid kNamespaceDns{Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00,
                                                0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kNamespaceUrl{Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00,
                                                0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// The process's client session id: a v7 UUID as text, made on the first call
// and the same for the life of the process. Never fails.
const std::string& client_session_id();

// Fills `out` from the operating system's generator; falls back to another
// source when that fails, so it never fails itself.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace sorvane::ids
