// Reading a body without a record type: the shared empty-reply decoder and
// the walk over top-level fields that the transport uses to count repeated
// fields before decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kernel/proto/decode_error.hpp"
#include "kernel/proto/reader.hpp"
#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

// The reply of methods that answer with no fields.
struct EmptyReply {
  bool operator==(const EmptyReply&) const = default;
};

// Skips every field under the decode rules; a malformed body still fails.
DecodeResult<EmptyReply> decode_empty_reply(std::span<const std::uint8_t> body);

struct FieldKey {
  std::uint32_t number;
  WireType wire_type;

  bool operator==(const FieldKey&) const = default;
};

// Walks the top-level fields of a body (which must outlive the walk),
// decoding no value:
//   TopLevelFieldWalk walk(body);
//   while (auto key = walk.next()) { ... }
//   if (walk.failed()) { ... }
class TopLevelFieldWalk {
 public:
  explicit TopLevelFieldWalk(std::span<const std::uint8_t> body) noexcept : reader_(body) {}

  // The next field's key, its value already skipped (recursion budget 100).
  // nullopt at the end of the body, or when the body is malformed.
  std::optional<FieldKey> next();

  bool failed() const noexcept { return failed_; }
  const MessageDecodeError& error() const noexcept { return reader_.error(); }

 private:
  Reader reader_;
  bool failed_ = false;
};

}  // namespace sorvane::proto
