// Building blocks of the generated codecs and the generic entry points.
//
// Every generated message type T provides, in its own namespace (found by
// argument-dependent lookup):
//   std::size_t fields_size(const T&, SizeCache&);
//   std::uint8_t* write_fields(const T&, std::uint8_t*, SizeCache&);
//   bool merge_fields(Reader&, T&, const std::uint8_t* limit, int budget);
// and callers use encode(), encoded_size(), decode<T>() and merge_message().
//
// Encoding measures first (recording the length of every nested message in a
// SizeCache, in the order the writer will need them) and then writes into one
// buffer of exactly that size. The writing pass checks every field against
// the end of that buffer before it writes it, so a disagreement between the
// two passes fails the encode instead of writing past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/proto/decode_error.hpp"
#include "kernel/proto/encode_error.hpp"
#include "kernel/proto/message.hpp"
#include "kernel/proto/reader.hpp"
#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

// Lengths of nested values, recorded in pre-order by the measuring pass and
// taken back in the same order by the writing pass, and the bound of the
// writing pass. A check that fails, or a length taken that was never
// recorded, marks the encode failed.
class SizeCache {
 public:
  SizeCache() noexcept {}
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  std::size_t reserve() {
    std::size_t slot = count_++;
    if (slot >= kInline) spill_.push_back(0);
    return slot;
  }
  void set(std::size_t slot, std::size_t value) noexcept {
    if (slot < kInline) inline_[slot] = value;
    else spill_[slot - kInline] = value;
  }
  std::size_t push(std::size_t value) {
    std::size_t slot = reserve();
    set(slot, value);
    return slot;
  }
  std::size_t take() noexcept {
    std::size_t slot = read_++;
    if (slot >= count_) [[unlikely]] {
      failed_ = true;
      return 0;
    }
    return slot < kInline ? inline_[slot] : spill_[slot - kInline];
  }

  // The writing pass may fill [begin, begin + n) and nothing else; it
  // starts at begin.
  void bound(std::uint8_t* begin, std::size_t n) noexcept { end_ = begin + n; }
  // Whether n more bytes fit at p. Every write asks first for exactly what it
  // writes, so p never passes the bound.
  bool fits(const std::uint8_t* p, std::size_t n) noexcept {
    if (n <= static_cast<std::size_t>(end_ - p)) [[likely]] return true;
    failed_ = true;
    return false;
  }
  // Whether the writing pass ended exactly at the bound, with every check
  // passed and every recorded length used.
  bool written(const std::uint8_t* end) const noexcept {
    return !failed_ && end == end_ && read_ == count_;
  }

 private:
  static constexpr std::size_t kInline = 32;
  std::size_t inline_[kInline];
  std::vector<std::size_t> spill_;
  std::size_t count_ = 0;
  std::size_t read_ = 0;
  std::uint8_t* end_ = nullptr;
  bool failed_ = false;
};

// Scalar kinds: how each proto3 scalar type is held, measured, written and read.
namespace kind {

struct Int32 {
  using type = std::int32_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "Int32Value";
  static bool nonzero(type v) noexcept { return v != 0; }
  // Negative values are sign-extended to 64 bits: ten bytes.
  static std::size_t size(type v) noexcept { return varint_size(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept {
    return write_varint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(x));  // low 32 bits
    return true;
  }
};
using Enum = Int32;

struct Int64 {
  using type = std::int64_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "Int64Value";
  static bool nonzero(type v) noexcept { return v != 0; }
  static std::size_t size(type v) noexcept { return varint_size(static_cast<std::uint64_t>(v)); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept { return write_varint(p, static_cast<std::uint64_t>(v)); }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = static_cast<std::int64_t>(x);
    return true;
  }
};

struct UInt32 {
  using type = std::uint32_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "UInt32Value";
  static bool nonzero(type v) noexcept { return v != 0; }
  static std::size_t size(type v) noexcept { return varint_size(v); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept { return write_varint(p, v); }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  }
};

struct UInt64 {
  using type = std::uint64_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "UInt64Value";
  static bool nonzero(type v) noexcept { return v != 0; }
  static std::size_t size(type v) noexcept { return varint_size(v); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept { return write_varint(p, v); }
  static bool read(Reader& r, type& v) { return r.read_varint(v); }
};

struct SInt32 {
  using type = std::int32_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "";
  static bool nonzero(type v) noexcept { return v != 0; }
  static std::size_t size(type v) noexcept { return varint_size(zigzag32(v)); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept { return write_varint(p, zigzag32(v)); }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = unzigzag32(static_cast<std::uint32_t>(x));
    return true;
  }
};

struct SInt64 {
  using type = std::int64_t;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "";
  static bool nonzero(type v) noexcept { return v != 0; }
  static std::size_t size(type v) noexcept { return varint_size(zigzag64(v)); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept { return write_varint(p, zigzag64(v)); }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = unzigzag64(x);
    return true;
  }
};

struct Bool {
  using type = bool;
  static constexpr WireType wire = WireType::Varint;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "BoolValue";
  static bool nonzero(type v) noexcept { return v; }
  static std::size_t size(type) noexcept { return 1; }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept {
    *p++ = v ? 1 : 0;
    return p;
  }
  static bool read(Reader& r, type& v) {
    std::uint64_t x = 0;
    if (!r.read_varint(x)) return false;
    v = x != 0;
    return true;
  }
};

// Fixed-width kinds share their reading and writing through the raw bits.
template <class T, class Raw, const char* Wrapper>
struct FixedKind {
  using type = T;
  static constexpr WireType wire = sizeof(Raw) == 4 ? WireType::ThirtyTwoBit : WireType::SixtyFourBit;
  static constexpr std::size_t width = sizeof(Raw);
  static constexpr const char* wrapper = Wrapper;
  // Floating-point zero is judged by its bits: -0.0 is written.
  static bool nonzero(type v) noexcept { return std::bit_cast<Raw>(v) != 0; }
  static std::size_t size(type) noexcept { return sizeof(Raw); }
  static std::uint8_t* write(std::uint8_t* p, type v) noexcept {
    if constexpr (sizeof(Raw) == 4) return write_fixed32(p, std::bit_cast<Raw>(v));
    else return write_fixed64(p, std::bit_cast<Raw>(v));
  }
  static type from_raw(const std::uint8_t* p) noexcept {
    if constexpr (sizeof(Raw) == 4) return std::bit_cast<type>(load_fixed32(p));
    else return std::bit_cast<type>(load_fixed64(p));
  }
  static bool read(Reader& r, type& v) {
    Raw x{};
    bool ok;
    if constexpr (sizeof(Raw) == 4) ok = r.read_fixed32(x);
    else ok = r.read_fixed64(x);
    if (!ok) return false;
    v = std::bit_cast<type>(x);
    return true;
  }
};

inline constexpr char kNoWrapper[] = "";
inline constexpr char kFloatValue[] = "FloatValue";
inline constexpr char kDoubleValue[] = "DoubleValue";
using Fixed32 = FixedKind<std::uint32_t, std::uint32_t, kNoWrapper>;
using Fixed64 = FixedKind<std::uint64_t, std::uint64_t, kNoWrapper>;
using SFixed32 = FixedKind<std::int32_t, std::uint32_t, kNoWrapper>;
using SFixed64 = FixedKind<std::int64_t, std::uint64_t, kNoWrapper>;
using Float = FixedKind<float, std::uint32_t, kFloatValue>;
using Double = FixedKind<double, std::uint64_t, kDoubleValue>;

struct String {
  using type = std::string;
  static constexpr WireType wire = WireType::LengthDelimited;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "StringValue";
  static bool nonzero(const type& v) noexcept { return !v.empty(); }
  static std::size_t size(const type& v) noexcept { return delimited_size(v.size()); }
  static std::uint8_t* write(std::uint8_t* p, const type& v) noexcept {
    p = write_varint(p, v.size());
    return write_raw(p, v.data(), v.size());
  }
  static bool read(Reader& r, type& v) { return r.read_string(v); }
};

struct Bytes {
  using type = ::sorvane::proto::Bytes;
  static constexpr WireType wire = WireType::LengthDelimited;
  static constexpr std::size_t width = 0;
  static constexpr const char* wrapper = "BytesValue";
  static bool nonzero(const type& v) noexcept { return !v.empty(); }
  static std::size_t size(const type& v) noexcept { return delimited_size(v.size()); }
  static std::uint8_t* write(std::uint8_t* p, const type& v) noexcept {
    p = write_varint(p, v.size());
    return write_raw(p, v.data(), v.size());
  }
  static bool read(Reader& r, type& v) { return r.read_bytes(v); }
};

// A message value (used for map values).
template <class T>
struct Message {
  using type = T;
  static constexpr WireType wire = WireType::LengthDelimited;
};

template <class K>
inline constexpr bool is_message = false;
template <class T>
inline constexpr bool is_message<Message<T>> = true;

}  // namespace kind

// ---- singular and repeated scalars ----

template <class K>
inline bool read_field(Reader& r, WireType wt, typename K::type& v) {
  if (!r.expect(wt, K::wire)) return false;
  return K::read(r, v);
}

// Repeated scalars accept the packed and the unpacked form.
template <class K>
bool read_repeated(Reader& r, WireType wt, std::vector<typename K::type>& out) {
  using T = typename K::type;
  if constexpr (K::wire != WireType::LengthDelimited) {
    if (wt == WireType::LengthDelimited) {
      const std::uint8_t* limit = nullptr;
      if (!r.read_length(limit)) return false;
      std::size_t len = static_cast<std::size_t>(limit - r.pos());
      if constexpr (K::width != 0) {
        if (len % K::width == 0) {
          std::size_t count = len / K::width;
          std::size_t old = out.size();
          out.resize(old + count);
          const std::uint8_t* p = r.pos();
          for (std::size_t i = 0; i < count; ++i) out[old + i] = K::from_raw(p + i * K::width);
          r.advance(len);
          return true;
        }
      } else {
        // One value ends at every byte below 0x80.
        std::size_t count = 0;
        for (const std::uint8_t* p = r.pos(); p != limit; ++p) count += *p < 0x80;
        out.reserve(out.size() + count);
      }
      while (r.pos() < limit) {
        T v{};
        if (!K::read(r, v)) return false;
        out.push_back(v);
      }
      return r.leave(limit);
    }
  }
  if (!r.expect(wt, K::wire)) return false;
  T v{};
  if (!K::read(r, v)) return false;
  out.push_back(std::move(v));
  return true;
}

// Length of a packed run, key excluded.
template <class K>
std::size_t packed_size(const std::vector<typename K::type>& v, SizeCache& c) {
  std::size_t payload;
  if constexpr (K::width != 0) {
    payload = v.size() * K::width;
  } else {
    payload = 0;
    for (auto e : v) payload += K::size(e);
    c.push(payload);
  }
  return delimited_size(payload);
}

// A key and one value.
template <class K, std::uint8_t... Key>
std::uint8_t* write_field(std::uint8_t* p, const typename K::type& v, SizeCache& c) {
  if (!c.fits(p, sizeof...(Key) + K::size(v))) return p;
  p = put<Key...>(p);
  return K::write(p, v);
}

template <class K, std::uint8_t... Key>
std::uint8_t* write_packed(std::uint8_t* p, const std::vector<typename K::type>& v, SizeCache& c) {
  if constexpr (K::width != 0) {
    const std::size_t payload = v.size() * K::width;
    if (!c.fits(p, sizeof...(Key) + delimited_size(payload))) return p;
    p = put<Key...>(p);
    p = write_varint(p, payload);
    for (auto e : v) p = K::write(p, e);
  } else {
    const std::size_t payload = c.take();
    if (!c.fits(p, sizeof...(Key) + varint_size(payload))) return p;
    p = put<Key...>(p);
    p = write_varint(p, payload);
    for (auto e : v) {
      if (!c.fits(p, K::size(e))) return p;
      p = K::write(p, e);
    }
  }
  return p;
}

// One key and value per element.
template <class K>
std::size_t unpacked_size(const std::vector<typename K::type>& v, std::size_t key_size) {
  std::size_t n = v.size() * key_size;
  for (const auto& e : v) n += K::size(e);
  return n;
}

template <class K, std::uint8_t... Key>
std::uint8_t* write_unpacked(std::uint8_t* p, const std::vector<typename K::type>& v, SizeCache& c) {
  for (const auto& e : v) p = write_field<K, Key...>(p, e, c);
  return p;
}

// ---- nested messages ----

// Length prefix plus content; records the content length for the writer.
template <class T>
std::size_t message_size(const T& m, SizeCache& c) {
  std::size_t slot = c.reserve();
  std::size_t n = fields_size(m, c);
  c.set(slot, n);
  return delimited_size(n);
}

// The key, the length and the content.
template <std::uint8_t... Key, class T>
std::uint8_t* write_message_field(std::uint8_t* p, const T& m, SizeCache& c) {
  const std::size_t n = c.take();
  if (!c.fits(p, sizeof...(Key) + varint_size(n))) return p;
  p = put<Key...>(p);
  p = write_varint(p, n);
  return write_fields(m, p, c);
}

// The merge routine of a nested message: reads one length-delimited
// occurrence into `m` (which keeps what it held), spending one unit of budget.
template <class T>
bool merge_message(Reader& r, WireType wt, T& m, int budget) {
  if (!r.expect(wt, WireType::LengthDelimited)) return false;
  if (!r.enter(budget)) return false;
  const std::uint8_t* limit = nullptr;
  if (!r.read_length(limit)) return false;
  if (!merge_fields(r, m, limit, budget - 1)) return false;
  return r.leave(limit);
}

template <class T>
std::size_t repeated_message_size(const std::vector<T>& v, std::size_t key_size, SizeCache& c) {
  std::size_t n = v.size() * key_size;
  for (const auto& e : v) n += message_size(e, c);
  return n;
}

template <std::uint8_t... Key, class T>
std::uint8_t* write_repeated_message(std::uint8_t* p, const std::vector<T>& v, SizeCache& c) {
  for (const auto& e : v) p = write_message_field<Key...>(p, e, c);
  return p;
}

// ---- wrapper messages (google.protobuf.*Value), held as the bare value ----

template <class K>
std::size_t wrapper_size(const typename K::type& v) {
  std::size_t inner = K::nonzero(v) ? 1 + K::size(v) : 0;
  return delimited_size(inner);
}

template <class K, std::uint8_t... Key>
std::uint8_t* write_wrapper(std::uint8_t* p, const typename K::type& v, SizeCache& c) {
  if (!c.fits(p, sizeof...(Key) + wrapper_size<K>(v))) return p;
  p = put<Key...>(p);
  if (!K::nonzero(v)) return put<0>(p);  // present default: zero length
  p = write_varint(p, 1 + K::size(v));
  *p++ = static_cast<std::uint8_t>(make_key(1, K::wire));
  return K::write(p, v);
}

template <class K>
bool merge_wrapper(Reader& r, WireType wt, typename K::type& v, int budget) {
  if (!r.expect(wt, WireType::LengthDelimited)) return false;
  if (!r.enter(budget)) return false;
  const std::uint8_t* limit = nullptr;
  if (!r.read_length(limit)) return false;
  while (r.pos() < limit) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type)) return false;
    if (field == 1) {
      if (!read_field<K>(r, type, v)) return r.push(K::wrapper, "value");
    } else if (!r.skip_field(type, field, budget - 1)) {
      return false;
    }
  }
  return r.leave(limit);
}

template <class K>
std::size_t repeated_wrapper_size(const std::vector<typename K::type>& v, std::size_t key_size) {
  std::size_t n = v.size() * key_size;
  for (const auto& e : v) n += wrapper_size<K>(e);
  return n;
}

template <class K, std::uint8_t... Key>
std::uint8_t* write_repeated_wrapper(std::uint8_t* p, const std::vector<typename K::type>& v, SizeCache& c) {
  for (const auto& e : v) p = write_wrapper<K, Key...>(p, e, c);
  return p;
}

// ---- maps: each entry is a nested message {1 key, 2 value} ----

// Both parts of an entry are always written, defaults included, as the
// reference encoder does.
template <class KK, class VK, class Map>
std::size_t map_size(const Map& map, std::size_t key_size, SizeCache& c) {
  std::size_t n = map.size() * key_size;
  for (const auto& [k, v] : map) {
    if constexpr (kind::is_message<VK>) {
      std::size_t slot = c.reserve();
      std::size_t entry = 1 + KK::size(k) + 1 + message_size(v, c);
      c.set(slot, entry);
      n += delimited_size(entry);
    } else {
      n += delimited_size(1 + KK::size(k) + 1 + VK::size(v));
    }
  }
  return n;
}

template <class KK, class VK, std::uint8_t... Key, class Map>
std::uint8_t* write_map(std::uint8_t* p, const Map& map, SizeCache& c) {
  for (const auto& [k, v] : map) {
    if constexpr (kind::is_message<VK>) {
      // Up to the value's content, which write_fields checks as it goes.
      const std::size_t entry = c.take();
      const std::size_t inner = c.take();
      if (!c.fits(p, sizeof...(Key) + varint_size(entry) + 1 + KK::size(k) + 1 + varint_size(inner))) return p;
      p = put<Key...>(p);
      p = write_varint(p, entry);
      *p++ = static_cast<std::uint8_t>(make_key(1, KK::wire));
      p = KK::write(p, k);
      *p++ = static_cast<std::uint8_t>(make_key(2, WireType::LengthDelimited));
      p = write_varint(p, inner);
      p = write_fields(v, p, c);
    } else {
      const std::size_t entry = 1 + KK::size(k) + 1 + VK::size(v);
      if (!c.fits(p, sizeof...(Key) + delimited_size(entry))) return p;
      p = put<Key...>(p);
      p = write_varint(p, entry);
      *p++ = static_cast<std::uint8_t>(make_key(1, KK::wire));
      p = KK::write(p, k);
      *p++ = static_cast<std::uint8_t>(make_key(2, VK::wire));
      p = VK::write(p, v);
    }
  }
  return p;
}

// A later entry for the same key replaces the earlier one.
template <class KK, class VK, class Map>
bool read_map_entry(Reader& r, WireType wt, Map& map, int budget) {
  if (!r.expect(wt, WireType::LengthDelimited)) return false;
  if (!r.enter(budget)) return false;
  const std::uint8_t* limit = nullptr;
  if (!r.read_length(limit)) return false;
  typename Map::key_type key{};
  typename Map::mapped_type value{};
  while (r.pos() < limit) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type)) return false;
    if (field == 1) {
      if (!read_field<KK>(r, type, key)) return false;
    } else if (field == 2) {
      if constexpr (kind::is_message<VK>) {
        if (!merge_message(r, type, value, budget - 1)) return false;
      } else {
        if (!read_field<VK>(r, type, value)) return false;
      }
    } else if (!r.skip_field(type, field, budget - 1)) {
      return false;
    }
  }
  if (!r.leave(limit)) return false;
  map.insert_or_assign(std::move(key), std::move(value));
  return true;
}

// ---- entry points ----

template <class T>
std::size_t encoded_size(const T& m) {
  SizeCache c;
  return fields_size(m, c);
}

namespace detail {

// Measures with size(c), then writes with write(p, c) into a buffer of the
// measured size.
template <class Size, class Write>
EncodeResult encode_with(Size&& size, Write&& write) {
  SizeCache c;
  const std::size_t n = size(c);
  Bytes out(n);
  c.bound(out.data(), n);
  const std::uint8_t* end = write(out.data(), c);
  if (!c.written(end)) return std::unexpected(EncodeError{n});
  return out;
}

}  // namespace detail

// The encoded message in one buffer of exactly its size. Fails only when the
// codec's own passes disagree.
template <class T>
EncodeResult encode(const T& m) {
  return detail::encode_with([&](SizeCache& c) { return fields_size(m, c); },
                             [&](std::uint8_t* p, SizeCache& c) { return write_fields(m, p, c); });
}

// The whole record, or the error and nothing of what was read.
template <class T>
DecodeResult<T> decode(std::span<const std::uint8_t> body) {
  T out{};
  Reader r(body);
  if (!merge_fields(r, out, r.end(), kRecursionLimit)) return std::unexpected(r.take_error());
  return out;
}

}  // namespace sorvane::proto
