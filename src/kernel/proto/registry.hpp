// Codecs looked up by a message's full name ("sorvane.v1.LoginResponse"):
// generated per schema set, used where bytes arrive without a static type
// (fuzzing, tooling). The operations are type-erased so that the tables cost
// little to compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kernel/proto/decode_error.hpp"
#include "kernel/proto/encode_error.hpp"
#include "kernel/proto/message.hpp"
#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

struct MessageOps {
  void* (*create)();
  void (*destroy)(void*);
  bool (*merge_fields)(Reader&, void*, const std::uint8_t*, int);
  std::size_t (*fields_size)(const void*, SizeCache&);
  std::uint8_t* (*write_fields)(const void*, std::uint8_t*, SizeCache&);
};

template <class T>
struct MessageOpsOf {
  static void* create() { return new T(); }
  static void destroy(void* m) { delete static_cast<T*>(m); }
  static bool merge(Reader& r, void* m, const std::uint8_t* limit, int budget) {
    return merge_fields(r, *static_cast<T*>(m), limit, budget);
  }
  static std::size_t size(const void* m, SizeCache& c) { return fields_size(*static_cast<const T*>(m), c); }
  static std::uint8_t* write(const void* m, std::uint8_t* p, SizeCache& c) {
    return write_fields(*static_cast<const T*>(m), p, c);
  }
};

template <class T>
inline constexpr MessageOps message_ops = {&MessageOpsOf<T>::create, &MessageOpsOf<T>::destroy,
                                           &MessageOpsOf<T>::merge, &MessageOpsOf<T>::size,
                                           &MessageOpsOf<T>::write};

// Why a re-encode failed: the body did not decode, or (a fault of the codec)
// the encoder's passes disagreed.
struct ReencodeError {
  std::variant<MessageDecodeError, EncodeError> cause;

  const MessageDecodeError* decode_error() const noexcept { return std::get_if<MessageDecodeError>(&cause); }
  std::string to_string() const;
};

using ReencodeResult = std::expected<Bytes, ReencodeError>;

struct MessageCodec {
  std::string_view full_name;
  const MessageOps* ops;

  // Decodes the bytes as this message and encodes what was read.
  ReencodeResult reencode(std::span<const std::uint8_t> body) const;
};

}  // namespace sorvane::proto
