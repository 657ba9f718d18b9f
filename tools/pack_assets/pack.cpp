#include "pack.hpp"

#include "kernel/text/base64.hpp"
#include "kernel/text/utf8.hpp"
#include "lib/context/perfect_hash.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sorvane::pack_assets {

namespace {

constexpr int kWindowBits = 22;

// The low four bits of a stream's first byte give its window: 1 and then
// the window size less 17, in three bits.
constexpr std::uint8_t kWindowNibble = 1 | ((kWindowBits - 17) << 1);

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 5 + bytes.size() / 16 + 8);
  char cell[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n    ";
    std::snprintf(cell, sizeof cell, "0x%02x,", static_cast<unsigned char>(bytes[i]));
    out += cell;
  }
  return out;
}

std::string cpp_literal(std::string_view s) {
  // Keys and sources are UTF-8 without control characters; only the quote
  // and the backslash need escaping.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<std::vector<std::string_view>, std::string> in_slot_order(const std::vector<std::string_view>& keys,
                                                                        context::PerfectHashLayout& layout) {
  auto built = context::build_perfect_hash(keys);
  if (!built) return std::unexpected(built.error());
  layout = std::move(*built);
  std::vector<std::string_view> slots(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) slots[layout.slot_of_key[i]] = keys[i];
  return slots;
}

std::string displacements(std::string_view name, const context::PerfectHashLayout& layout) {
  std::string out = "constexpr std::uint32_t " + std::string(name) + "[] = {";
  for (std::uint32_t d : layout.displacements) out += std::to_string(d) + ",";
  return out + "};\n";
}

}  // namespace

std::string compress(std::string_view bytes) {
  if (bytes.empty()) {
    // The encoder writes the empty stream with the smallest window; this is
    // the same empty last meta-block after the 22-bit window's header.
    return std::string(1, static_cast<char>(kWindowNibble | 0x30));
  }
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("the Brotli encoder failed");
  }
  out.resize(size);
  if ((static_cast<std::uint8_t>(out[0]) & 0x0F) != kWindowNibble) {
    throw std::runtime_error("the Brotli encoder chose another window");
  }
  return out;
}

std::string csp_source(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string source = "'sha256-";
  text::append_base64(source, digest);
  return source + "'";
}

std::expected<PackedTable, std::string> pack_folder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(root.string() + " is not a folder");
  std::vector<std::pair<std::string, fs::path>> found;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string key = "/" + entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) return std::unexpected(key + " is a link");
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) return std::unexpected(key + " is not a regular file");
    if (!text::is_utf8(key)) return std::unexpected("a file name under " + root.string() + " is not UTF-8");
    found.emplace_back(key, entry.path());
  }
  if (ec) return std::unexpected("cannot read " + root.string() + ": " + ec.message());
  std::ranges::sort(found);

  PackedTable table;
  for (const auto& [key, path] : found) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected("cannot read " + path.string());
    if (bytes.size() > UINT32_MAX) return std::unexpected(key + " is larger than 4 GiB");
    if (key.ends_with(".js") || key.ends_with(".mjs")) table.script_hashes.push_back(csp_source(bytes));
    if (key.ends_with(".html")) table.pages.push_back(key);
    table.files.push_back(PackedFile{key, compress(bytes), bytes.size()});
  }
  if (std::ranges::find(table.files, std::string_view("/index.html"), &PackedFile::key) == table.files.end()) {
    return std::unexpected(root.string() + " holds no index.html, the page every unknown path falls back to");
  }
  return table;
}

std::expected<std::string, std::string> table_source(const PackedTable& table) {
  std::vector<std::string_view> file_keys;
  for (const PackedFile& f : table.files) file_keys.push_back(f.key);
  context::PerfectHashLayout file_layout;
  auto file_slots = in_slot_order(file_keys, file_layout);
  if (!file_slots) return std::unexpected(file_slots.error());
  std::vector<std::string_view> page_keys(table.pages.begin(), table.pages.end());
  context::PerfectHashLayout page_layout;
  auto page_slots = in_slot_order(page_keys, page_layout);
  if (!page_slots) return std::unexpected(page_slots.error());

  std::string out =
      "// Generated by pack-assets from the folder of built pages. Do not edit.\n"
      "#include \"lib/context/page_assets.hpp\"\n\n"
      "#include <cstdint>\n\n"
      "namespace sorvane::context {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    out += "// " + table.files[i].key + "\n";
    out += "constexpr std::uint8_t kStream" + std::to_string(i) + "[] = {" + hex_bytes(table.files[i].stream) + "\n};\n";
  }
  out += "\n" + displacements("kFileDisplacements", file_layout);
  out += "constexpr PerfectHashEntry<StoredAsset> kFiles[] = {\n";
  for (std::string_view key : *file_slots) {
    auto at = std::ranges::find(table.files, key, &PackedFile::key) - table.files.begin();
    out += "    {" + cpp_literal(key) + ", {kStream" + std::to_string(at) + ", " + std::to_string(table.files[at].size) +
           "}},\n";
  }
  out += "};\n\n";
  if (!table.script_hashes.empty()) {
    out += "constexpr CspSourceHash kSharedHashes[] = {\n";
    for (const std::string& source : table.script_hashes) {
      out += "    {CspHashKind::script, " + cpp_literal(source) + "},\n";
    }
    out += "};\n\n";
  }
  // Pages carry no inline script or style, so each page's own list is empty.
  if (!table.pages.empty()) {
    out += displacements("kPageDisplacements", page_layout);
    out += "constexpr PerfectHashEntry<std::span<const CspSourceHash>> kPages[] = {\n";
    for (std::string_view key : *page_slots) out += "    {" + cpp_literal(key) + ", {}},\n";
    out += "};\n\n";
  }
  out += "}  // namespace\n\nPageAssetTable embedded_page_assets() noexcept {\n  return PageAssetTable{\n";
  out += "      .files = {" + std::to_string(file_layout.seed) + "ull, kFileDisplacements, kFiles},\n";
  out += table.script_hashes.empty() ? "      .shared_hashes = {},\n" : "      .shared_hashes = kSharedHashes,\n";
  out += table.pages.empty() ? "      .page_hashes = {},\n"
                             : "      .page_hashes = {" + std::to_string(page_layout.seed) +
                                   "ull, kPageDisplacements, kPages},\n";
  out += "  };\n}\n\n}  // namespace sorvane::context\n";
  return out;
}

}  // namespace sorvane::pack_assets
