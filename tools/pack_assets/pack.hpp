#pragma once
// Turns the folder of built pages into the source of the embedded page
// asset table: every file a Brotli stream with a 22-bit window, a
// 'sha256-…' policy source for every script, and perfect-hash layouts for
// the file and page maps.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::pack_assets {

struct PackedFile {
  std::string key;     // "/" and the path under the folder
  std::string stream;  // the Brotli stream
  std::size_t size = 0;
};

struct PackedTable {
  std::vector<PackedFile> files;           // in key order
  std::vector<std::string> script_hashes;  // policy sources of the scripts, in key order
  std::vector<std::string> pages;          // keys of the HTML pages
};

// A whole Brotli stream declaring a 22-bit window, also for empty input.
std::string compress(std::string_view bytes);

// "'sha256-<base64 of the digest>'".
std::string csp_source(std::string_view bytes);

// Every regular file under `root`. Fails on a link or other special file,
// a name that is not UTF-8, or a folder without "index.html".
std::expected<PackedTable, std::string> pack_folder(const std::filesystem::path& root);

// The C++ source that defines embedded_page_assets() over the table.
std::expected<std::string, std::string> table_source(const PackedTable& table);

}  // namespace sorvane::pack_assets
