#include "kernel/proto/codec.hpp"
#include "kernel/proto/message.hpp"

namespace sorvane::proto {

std::size_t fields_size(const Timestamp& m, SizeCache&) {
  std::size_t n = 0;
  if (m.seconds != 0) n += 1 + kind::Int64::size(m.seconds);
  if (m.nanos != 0) n += 1 + kind::Int32::size(m.nanos);
  return n;
}

std::uint8_t* write_fields(const Timestamp& m, std::uint8_t* p, SizeCache& c) {
  if (m.seconds != 0) p = write_field<kind::Int64, 0x08>(p, m.seconds, c);
  if (m.nanos != 0) p = write_field<kind::Int32, 0x10>(p, m.nanos, c);
  return p;
}

bool merge_fields(Reader& r, Timestamp& m, const std::uint8_t* limit, int budget) {
  while (r.pos() < limit) {
    std::uint32_t field = 0;
    WireType type{};
    if (!r.read_key(field, type)) return false;
    switch (field) {
      case 1:
        if (!read_field<kind::Int64>(r, type, m.seconds)) return r.push("Timestamp", "seconds");
        break;
      case 2:
        if (!read_field<kind::Int32>(r, type, m.nanos)) return r.push("Timestamp", "nanos");
        break;
      default:
        if (!r.skip_field(type, field, budget)) return false;
    }
  }
  return true;
}

}  // namespace sorvane::proto
