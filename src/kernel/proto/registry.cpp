#include "kernel/proto/registry.hpp"

#include <memory>

#include "kernel/proto/codec.hpp"

namespace sorvane::proto {

std::string ReencodeError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, cause);
}

ReencodeResult MessageCodec::reencode(std::span<const std::uint8_t> body) const {
  std::unique_ptr<void, void (*)(void*)> m(ops->create(), ops->destroy);
  Reader r(body);
  if (!ops->merge_fields(r, m.get(), r.end(), kRecursionLimit)) return std::unexpected(ReencodeError{r.take_error()});
  auto bytes = detail::encode_with([&](SizeCache& c) { return ops->fields_size(m.get(), c); },
                                   [&](std::uint8_t* p, SizeCache& c) { return ops->write_fields(m.get(), p, c); });
  if (!bytes) return std::unexpected(ReencodeError{bytes.error()});
  return std::move(*bytes);
}

}  // namespace sorvane::proto
