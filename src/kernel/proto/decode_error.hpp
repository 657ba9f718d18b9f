// The one failure of every decoder: a description and the (message, field)
// pairs it passed through on the way out.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace sorvane::proto {

struct DecodeFrame {
  std::string message;  // as the schema spells it, e.g. "AcceptFriendRequestResponse"
  std::string field;    // e.g. "friend"

  bool operator==(const DecodeFrame&) const = default;
};

struct MessageDecodeError {
  std::string description;
  std::vector<DecodeFrame> stack;  // innermost field first

  // "failed to decode Protobuf message: Inner.field: Outer.field: <description>" (innermost first)
  std::string to_string() const;

  bool operator==(const MessageDecodeError&) const = default;
};

template <class T>
using DecodeResult = std::expected<T, MessageDecodeError>;

}  // namespace sorvane::proto
