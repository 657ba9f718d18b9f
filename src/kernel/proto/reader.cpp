#include "kernel/proto/reader.hpp"

#include "kernel/text/utf8.hpp"

#include <string>

namespace sorvane::proto {

std::string_view wire_type_name(WireType type) noexcept {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "Unknown";
}


bool Reader::read_varint_slow(std::uint64_t& out) {
  const std::uint8_t* p = pos_;
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end_) return fail("invalid varint");
    std::uint8_t b = *p++;
    // The tenth byte may only carry the 64th bit.
    if (i == 9 && b > 1) return fail("invalid varint");
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      pos_ = p;
      out = v;
      return true;
    }
  }
  return fail("invalid varint");
}

bool Reader::read_key_slow(std::uint32_t& field, WireType& type) {
  std::uint64_t key = 0;
  if (!read_varint(key)) return false;
  if (key > 0xFFFFFFFFULL) return fail("invalid key value: " + std::to_string(key));
  std::uint32_t wire = static_cast<std::uint32_t>(key & 7);
  if (wire > 5) return fail("invalid wire type value: " + std::to_string(wire));
  std::uint32_t number = static_cast<std::uint32_t>(key) >> 3;
  if (number == 0) return fail("invalid tag value: 0");
  field = number;
  type = static_cast<WireType>(wire);
  return true;
}

bool Reader::read_string(std::string& out) {
  const std::uint8_t* limit = nullptr;
  if (!read_length(limit)) return false;
  std::size_t n = static_cast<std::size_t>(limit - pos_);
  if (!text::is_utf8(pos_, n)) return fail("invalid string value: data is not UTF-8 encoded");
  out.assign(reinterpret_cast<const char*>(pos_), n);
  pos_ = limit;
  return true;
}

bool Reader::read_bytes(Bytes& out) {
  const std::uint8_t* limit = nullptr;
  if (!read_length(limit)) return false;
  out.assign(pos_, limit);
  pos_ = limit;
  return true;
}

bool Reader::skip_field(WireType type, std::uint32_t field, int budget) {
  if (budget <= 0) return fail("recursion limit reached");
  std::uint64_t len = 0;
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      return read_varint(ignored);
    }
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::LengthDelimited:
      if (!read_varint(len)) return false;
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_field = 0;
        WireType inner_type{};
        if (!read_key(inner_field, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          if (inner_field != field) return fail("unexpected end group tag");
          return true;
        }
        if (!skip_field(inner_type, inner_field, budget - 1)) return false;
      }
    case WireType::EndGroup:
      return fail("unexpected end group tag");
  }
  if (len > remaining()) return underflow();
  pos_ += len;
  return true;
}

bool Reader::wrong_wire_type(WireType got, WireType want) {
  std::string text = "invalid wire type: ";
  text += wire_type_name(got);
  text += " (expected ";
  text += wire_type_name(want);
  text += ')';
  return fail(std::move(text));
}

bool Reader::fail(std::string description) {
  error_.description = std::move(description);
  return false;
}

bool Reader::underflow() { return fail("buffer underflow"); }

bool Reader::push(std::string_view message, std::string_view field) {
  error_.stack.push_back(DecodeFrame{std::string(message), std::string(field)});
  return false;
}

}  // namespace sorvane::proto
