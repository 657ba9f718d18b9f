// The one failure of the encoder.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

// The measuring and the writing pass of an encode disagreed: a fault of the
// codec, not of the message. Nothing was written past the buffer.
struct EncodeError {
  std::size_t measured = 0;  // bytes the measuring pass announced

  // "failed to encode Protobuf message: ..."
  std::string to_string() const;

  bool operator==(const EncodeError&) const = default;
};

using EncodeResult = std::expected<Bytes, EncodeError>;

}  // namespace sorvane::proto
