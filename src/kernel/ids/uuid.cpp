#include "kernel/ids/uuid.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <climits>
#include <mutex>
#include <random>

namespace sorvane::ids {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  // The library generator failed; ask the kernel directly, then as a last
  // resort the standard library's device.
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == out.size()) return;
  std::random_device device;
  for (; done < out.size(); ++done) out[done] = static_cast<std::uint8_t>(device());
}

UuidBytes new_uuid_v4() {
  UuidBytes id;
  random_bytes(id);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

UuidBytes uuid_v7_from(std::uint64_t unix_ms, std::span<const std::uint8_t, 10> random) {
  constexpr std::uint64_t max_ms = (std::uint64_t{1} << 48) - 1;
  if (unix_ms > max_ms) unix_ms = max_ms;
  UuidBytes id;
  for (int i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) id[6 + i] = random[i];
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x70);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

UuidBytes new_uuid_v7(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::array<std::uint8_t, 10> random;
  random_bytes(random);
  return uuid_v7_from(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), random);
}

UuidBytes UuidV7Generator::next(std::uint64_t unix_ms) {
  constexpr std::uint64_t counter_bits = 42;
  constexpr std::uint64_t counter_max = (std::uint64_t{1} << counter_bits) - 1;
  std::array<std::uint8_t, 10> random;
  random_bytes(random);
  if (unix_ms > last_ms_) {
    last_ms_ = unix_ms;
    std::uint64_t seed = 0;
    for (int i = 0; i < 6; ++i) seed = (seed << 8) | random[4 + i];
    counter_ = seed & (counter_max >> 1);
  } else if (counter_ == counter_max) {
    ++last_ms_;
    counter_ = 0;
  } else {
    ++counter_;
  }
  // rand_a holds the counter's top 12 bits; after the variant come its low
  // 30 bits, then 32 random bits.
  std::array<std::uint8_t, 10> tail;
  tail[0] = static_cast<std::uint8_t>((counter_ >> 38) & 0x0F);
  tail[1] = static_cast<std::uint8_t>(counter_ >> 30);
  tail[2] = static_cast<std::uint8_t>((counter_ >> 24) & 0x3F);
  tail[3] = static_cast<std::uint8_t>(counter_ >> 16);
  tail[4] = static_cast<std::uint8_t>(counter_ >> 8);
  tail[5] = static_cast<std::uint8_t>(counter_);
  for (int i = 0; i < 4; ++i) tail[6 + i] = random[i];
  return uuid_v7_from(last_ms_, tail);
}

UuidBytes new_uuid_v7() {
  static std::mutex mutex;
  static UuidV7Generator generator;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::lock_guard lock(mutex);
  return generator.next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

std::string uuid_text(const UuidBytes& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[id[i] >> 4]);
    text.push_back(digits[id[i] & 0x0F]);
  }
  return text;
}

const std::string& client_session_id() {
  static const std::string id = uuid_text(new_uuid_v7());
  return id;
}

}  // namespace sorvane::ids
