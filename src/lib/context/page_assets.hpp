#pragma once
// The embedded pages: every file of web/, compressed when the executable is
// built and served from memory. The table refers only to constant data; the
// provider answers the shell's questions about it.

#include "lib/context/perfect_hash.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::context {

enum class CspHashKind : std::uint8_t { script = 0, style = 1 };

// "'sha256-<base64 of the file's digest>'", for the policy directive of `kind`.
struct CspSourceHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view source;
};

struct StoredAsset {
  std::span<const std::uint8_t> stream;  // a whole Brotli stream
  std::uint32_t size = 0;                // the file's length uncompressed
};

// Keys are "/" and the file's path under web/, e.g. "/index.html".
struct PageAssetTable {
  PerfectHashMap<StoredAsset> files;
  std::span<const CspSourceHash> shared_hashes;  // one per script file
  PerfectHashMap<std::span<const CspSourceHash>> page_hashes;  // one list per HTML page
};

// The table generated from web/ when the program was built.
PageAssetTable embedded_page_assets() noexcept;

// The hash sources a page's policy admits: the shared ones, then the page's own.
struct CspHashes {
  std::span<const CspSourceHash> shared;
  std::span<const CspSourceHash> own;
};

// Whole-stream decoding into a buffer of the stated size; nothing when the
// stream is damaged, cut short, or decodes to another length.
std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream, std::size_t size);

class PageAssetProvider {
 public:
  explicit PageAssetProvider(PageAssetTable table) noexcept : table_(table) {}

  // The start-up hook: nothing to do, the data is constant.
  void prepare() const noexcept {}

  // The file under the exact key, uncompressed; nothing for a path that is
  // not a key or a stream that does not decode. Safe from any thread.
  std::optional<std::string> get_asset(std::string_view path) const;

  // Every file in table order, still compressed.
  std::span<const PerfectHashEntry<StoredAsset>> list_assets() const noexcept { return table_.files.entries; }

  CspHashes csp_hashes_for(std::string_view path) const noexcept;

  const PageAssetTable& table() const noexcept { return table_; }

 private:
  PageAssetTable table_;
};

}  // namespace sorvane::context
