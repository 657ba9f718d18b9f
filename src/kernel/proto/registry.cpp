#include "kernel/proto/registry.hpp"

#include <cassert>
#include <memory>

#include "kernel/proto/codec.hpp"

namespace sorvane::proto {

DecodeResult<Bytes> MessageCodec::reencode(std::span<const std::uint8_t> body) const {
  std::unique_ptr<void, void (*)(void*)> m(ops->create(), ops->destroy);
  Reader r(body);
  if (!ops->merge_fields(r, m.get(), r.end(), kRecursionLimit)) return std::unexpected(r.take_error());
  SizeCache c;
  std::size_t n = ops->fields_size(m.get(), c);
  Bytes out(n);
  [[maybe_unused]] std::uint8_t* end = ops->write_fields(m.get(), out.data(), c);
  assert(end == out.data() + n);
  return out;
}

}  // namespace sorvane::proto
