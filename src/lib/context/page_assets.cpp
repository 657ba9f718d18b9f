#include "lib/context/page_assets.hpp"

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace sorvane::context {

namespace {

// The decoder's state and tables live only for one call, so for the small
// files that most pages are made of a bump allocator over a block on the
// stack serves them without the heap; what does not fit goes to the heap.
struct DecoderArena {
  static constexpr std::size_t kSize = 32 * 1024;
  alignas(std::max_align_t) std::byte bytes[kSize];
  std::size_t used = 0;

  bool holds(const void* p) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto base = reinterpret_cast<std::uintptr_t>(bytes);
    return at >= base && at < base + kSize;
  }
};

void* arena_alloc(void* opaque, std::size_t size) {
  auto* arena = static_cast<DecoderArena*>(opaque);
  constexpr std::size_t align = alignof(std::max_align_t);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (rounded >= size && rounded <= DecoderArena::kSize - arena->used) {
    void* p = arena->bytes + arena->used;
    arena->used += rounded;
    return p;
  }
  return std::malloc(size);
}

void arena_free(void* opaque, void* p) {
  // Arena blocks go with the arena.
  if (!static_cast<DecoderArena*>(opaque)->holds(p)) std::free(p);
}

}  // namespace

std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream, std::size_t size) {
  DecoderArena arena;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(arena_alloc, arena_free, &arena);
  if (state == nullptr) return std::nullopt;
  std::optional<std::string> out(std::in_place);
  bool ok = false;
  // The buffer is not zeroed first: the decoder writes all of it, or the
  // result is dropped. Bytes after the end of the stream count as damage.
  // libstdc++ 12 hands the operation the capacity rather than the size
  // asked for, so the size is taken from here.
  out->resize_and_overwrite(size, [&](char* data, std::size_t) {
    std::size_t in_left = stream.size();
    const std::uint8_t* in = stream.data();
    std::size_t out_left = size;
    auto* next_out = reinterpret_cast<std::uint8_t*>(data);
    ok = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next_out, nullptr) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         in_left == 0 && out_left == 0;
    return ok ? size : 0;
  });
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> PageAssetProvider::get_asset(std::string_view path) const {
  const StoredAsset* asset = table_.files.find(path);
  if (asset == nullptr) return std::nullopt;
  return decode_brotli(asset->stream, asset->size);
}

CspHashes PageAssetProvider::csp_hashes_for(std::string_view path) const noexcept {
  CspHashes hashes{table_.shared_hashes, {}};
  if (const auto* own = table_.page_hashes.find(path)) hashes.own = *own;
  return hashes;
}

}  // namespace sorvane::context
