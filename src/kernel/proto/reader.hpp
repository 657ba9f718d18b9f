// Decode cursor over one message body. Every read checks against the end of
// the whole body; nested messages bound their loops with a limit pointer and
// check it afterwards, so a field that runs past its message is reported as
// "delimited length exceeded" and one that runs past the data as "buffer
// underflow". On failure a read returns false and the reader holds the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kernel/proto/decode_error.hpp"
#include "kernel/proto/wire.hpp"

namespace sorvane::proto {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) noexcept
      : pos_(data.data()), end_(data.data() + data.size()) {}

  const std::uint8_t* pos() const noexcept { return pos_; }
  const std::uint8_t* end() const noexcept { return end_; }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

  bool read_varint(std::uint64_t& out) {
    if (pos_ != end_ && *pos_ < 0x80) [[likely]] {
      out = *pos_++;
      return true;
    }
    return read_varint_slow(out);
  }

  // A key: field number and wire type, with the key's own error texts.
  bool read_key(std::uint32_t& field, WireType& type) {
    if (end_ - pos_ >= 2) [[likely]] {
      std::uint32_t b0 = pos_[0];
      std::uint32_t key;
      std::size_t n;
      if (b0 < 0x80) {
        key = b0;
        n = 1;
      } else if (pos_[1] < 0x80) {
        key = (b0 & 0x7F) | (static_cast<std::uint32_t>(pos_[1]) << 7);
        n = 2;
      } else {
        return read_key_slow(field, type);
      }
      if ((key & 7) < 6 && key >= 8) [[likely]] {
        pos_ += n;
        field = key >> 3;
        type = static_cast<WireType>(key & 7);
        return true;
      }
    }
    return read_key_slow(field, type);
  }

  bool read_fixed32(std::uint32_t& out) {
    if (remaining() < 4) [[unlikely]] return underflow();
    out = load_fixed32(pos_);
    pos_ += 4;
    return true;
  }

  bool read_fixed64(std::uint64_t& out) {
    if (remaining() < 8) [[unlikely]] return underflow();
    out = load_fixed64(pos_);
    pos_ += 8;
    return true;
  }

  // A length prefix; `limit` becomes the end of the value it announces.
  bool read_length(const std::uint8_t*& limit) {
    std::uint64_t n = 0;
    if (!read_varint(n)) return false;
    if (n > remaining()) [[unlikely]] return underflow();
    limit = pos_ + n;
    return true;
  }

  bool read_string(std::string& out);
  bool read_bytes(Bytes& out);

  // Skips one value of a field the message does not define. Every skip needs
  // budget left; a group's inner fields are skipped with one less.
  bool skip_field(WireType type, std::uint32_t field, int budget);

  // Entering a nested message: spends one unit of the recursion budget.
  bool enter(int budget) {
    if (budget <= 0) [[unlikely]] return fail("recursion limit reached");
    return true;
  }

  // Closes a nested value whose fields must end exactly at `limit`.
  bool leave(const std::uint8_t* limit) {
    if (pos_ != limit) [[unlikely]] return fail("delimited length exceeded");
    return true;
  }

  void advance(std::size_t n) noexcept { pos_ += n; }

  bool expect(WireType got, WireType want) {
    if (got != want) [[unlikely]] return wrong_wire_type(got, want);
    return true;
  }

  [[gnu::cold]] bool wrong_wire_type(WireType got, WireType want);
  [[gnu::cold]] bool fail(std::string description);
  [[gnu::cold]] bool underflow();
  // Adds the pair of the field whose value failed; returns false to pass the failure on.
  [[gnu::cold]] bool push(std::string_view message, std::string_view field);

  const MessageDecodeError& error() const noexcept { return error_; }
  MessageDecodeError take_error() noexcept { return std::move(error_); }

 private:
  bool read_varint_slow(std::uint64_t& out);
  bool read_key_slow(std::uint32_t& field, WireType& type);

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  MessageDecodeError error_;
};

}  // namespace sorvane::proto
