// pack-assets <folder of built pages> <output .cpp>
// Writes the source of the embedded page asset table; leaves the output
// untouched when it would not change, so that nothing rebuilds for nothing.
#include "pack.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack-assets <folder> <output.cpp>\n");
    return 2;
  }
  try {
    auto table = sorvane::pack_assets::pack_folder(argv[1]);
    if (!table) {
      std::fprintf(stderr, "pack-assets: %s\n", table.error().c_str());
      return 1;
    }
    auto source = sorvane::pack_assets::table_source(*table);
    if (!source) {
      std::fprintf(stderr, "pack-assets: %s\n", source.error().c_str());
      return 1;
    }
    const std::filesystem::path out = argv[2];
    {
      std::ifstream existing(out, std::ios::binary);
      std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
      if (existing && old == *source) return 0;
    }
    const std::filesystem::path temp = out.string() + ".tmp";
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file << *source;
      if (!file.flush()) {
        std::fprintf(stderr, "pack-assets: cannot write %s\n", temp.c_str());
        return 1;
      }
    }
    std::filesystem::rename(temp, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack-assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
