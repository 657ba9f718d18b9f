#include "lib/context/page_assets.hpp"

#include <brotli/decode.h>

namespace sorvane::context {

std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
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
