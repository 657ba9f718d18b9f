#include "kernel/ids/uuid.hpp"

#include <openssl/rand.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <random>

#include "kernel/text/hex.hpp"

namespace sorvane::ids {

namespace {

// Reads 32 hex digits, skipping hyphens at the given places.
bool read_digits(std::string_view s, bool hyphenated, Uuid::Bytes& out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = text::hex_value(s[i]);
    if (v < 0) return false;
    if (k % 2 == 0) {
      out[k / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      out[k / 2] |= static_cast<std::uint8_t>(v);
    }
    ++k;
  }
  return k == 32;
}

std::string_view body_of(std::string_view text, std::size_t& offset, bool& simple) {
  offset = 0;
  simple = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    offset = 1;
    return text.substr(1, text.size() - 2);
  }
  if (text.starts_with("urn:uuid:")) {
    offset = 9;
    return text.substr(9);
  }
  simple = true;
  return text;
}

// Why a text that did not read is no UUID.
std::string reason_for(std::string_view text) {
  std::size_t offset;
  bool simple;
  std::string_view body = body_of(text, offset, simple);
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // The whole character, as found.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      len = std::min(len, body.size() - i);
      return "invalid character: found `" + std::string(body.substr(i, len)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (text::hex_value(static_cast<char>(c)) < 0) {
      return "invalid character: found `" + std::string(1, static_cast<char>(c)) + "` at " +
             std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    if (bounds[g] != starts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " + std::to_string(lengths[g]) +
             ", found " + std::to_string(bounds[g] - starts[g]);
    }
  }
  return "invalid group length in group 4: expected 12, found " + std::to_string(body.size() - starts[4]);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  Bytes bytes{};
  std::size_t offset;
  bool simple;
  std::string_view body = body_of(text, offset, simple);
  bool ok = (simple && body.size() == 32 && read_digits(body, false, bytes)) ||
            (body.size() == 36 && read_digits(body, true, bytes));
  if (!ok) return std::unexpected(reason_for(text));
  return Uuid(bytes);
}

void Uuid::append_to(std::string& out) const {
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    text::append_hex(out, bytes_[i]);
  }
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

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

Uuid new_uuid_v4() {
  Uuid::Bytes id;
  random_bytes(id);
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return Uuid(id);
}

Uuid uuid_v7_from(std::uint64_t unix_ms, std::span<const std::uint8_t, 10> random) {
  constexpr std::uint64_t max_ms = (std::uint64_t{1} << 48) - 1;
  if (unix_ms > max_ms) unix_ms = max_ms;
  Uuid::Bytes id;
  for (int i = 0; i < 6; ++i) id[i] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) id[6 + i] = random[i];
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x70);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return Uuid(id);
}

Uuid new_uuid_v7(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::array<std::uint8_t, 10> random;
  random_bytes(random);
  return uuid_v7_from(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), random);
}

Uuid UuidV7Generator::next(std::uint64_t unix_ms) {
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

Uuid new_uuid_v7() {
  static std::mutex mutex;
  static UuidV7Generator generator;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::lock_guard lock(mutex);
  return generator.next(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

const std::string& client_session_id() {
  static const std::string id = new_uuid_v7().to_string();
  return id;
}

Uuid uuid_v5(const Uuid& ns, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(ns.bytes().data()), ns.bytes().size());
  input.append(name);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha1(), nullptr);
  Uuid::Bytes b{};
  std::copy_n(digest, b.size(), b.begin());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

}  // namespace sorvane::ids
