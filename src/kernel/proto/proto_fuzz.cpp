// Arbitrary bytes into every generated decoder: no crash, no leak, and what
// decodes re-encodes to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "kernel/proto/body.hpp"
#include "kernel/proto/registry.hpp"
#include "sorvane/v1/message_registry.pb.hpp"
#include "testdata/message_registry.pb.hpp"

namespace {

using sorvane::proto::MessageCodec;

const std::vector<MessageCodec>& all_codecs() {
  static const std::vector<MessageCodec> codecs = [] {
    std::vector<MessageCodec> v;
    for (auto part : {sorvane::testdata::message_codecs(), sorvane::v1::message_codecs()}) {
      v.insert(v.end(), part.begin(), part.end());
    }
    return v;
  }();
  return codecs;
}

[[noreturn]] void fail(const MessageCodec& codec, const char* what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(codec.full_name.size()), codec.full_name.data(), what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& codecs = all_codecs();
  if (size < 2 || codecs.empty()) return 0;
  // Two bytes pick the message; the rest is its body.
  const MessageCodec& codec = codecs[(static_cast<std::size_t>(data[0]) << 8 | data[1]) % codecs.size()];
  std::span<const std::uint8_t> body(data + 2, size - 2);

  bool skips = sorvane::proto::decode_empty_reply(body).has_value();
  sorvane::proto::TopLevelFieldWalk walk(body);
  while (walk.next()) {
  }
  if (skips == walk.failed()) fail(codec, "the field walk and the empty-reply decoder disagree");

  auto first = codec.reencode(body);
  if (!first) {
    const auto* decode = first.error().decode_error();
    if (!decode) fail(codec, "the encoder's passes disagree");
    if (decode->description.empty()) fail(codec, "a failure without a description");
    return 0;
  }
  // Decoding is stricter than skipping: whatever decodes also skips.
  if (!skips) fail(codec, "decoded a body that does not skip");
  auto second = codec.reencode(*first);
  if (!second) fail(codec, "our own encoding does not decode");
  if (*second != *first) fail(codec, "re-encoding is not stable");
  return 0;
}
