#include "kernel/proto/body.hpp"

namespace sorvane::proto {

DecodeResult<EmptyReply> decode_empty_reply(std::span<const std::uint8_t> body) {
  Reader r(body);
  while (r.pos() < r.end()) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type) || !r.skip_field(type, field, kRecursionLimit)) {
      return std::unexpected(r.take_error());
    }
  }
  return EmptyReply{};
}

std::optional<FieldKey> TopLevelFieldWalk::next() {
  if (failed_ || reader_.pos() >= reader_.end()) return std::nullopt;
  FieldKey key;
  if (!reader_.read_key(key.number, key.wire_type) ||
      !reader_.skip_field(key.wire_type, key.number, kRecursionLimit)) {
    failed_ = true;
    return std::nullopt;
  }
  return key;
}

}  // namespace sorvane::proto
