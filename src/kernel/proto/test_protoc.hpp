#pragma once
// Test support: runs protoc --encode or --decode over some bytes, so tests
// can check our codecs against an independent one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::proto::testing {

// `mode` is "--encode" or "--decode"; `type` the full message name; `file`
// the .proto file relative to one of `includes`. Scratch files go in `dir`.
// nullopt (and a test failure with protoc's message) when protoc fails.
inline std::optional<std::vector<std::uint8_t>> run_protoc(const std::filesystem::path& dir,
                                                           const std::string& mode, const std::string& type,
                                                           const std::vector<std::string>& includes,
                                                           const std::string& file,
                                                           const std::vector<std::uint8_t>& input) {
  namespace fs = std::filesystem;
  fs::path in = dir / "in", out = dir / "out", err = dir / "err";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  std::string cmd = "'" SORVANE_PROTOC "' " + mode + "=" + type;
  for (const auto& include : includes) cmd += " -I'" + include + "'";
  cmd += " " + file + " < '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::ifstream e(err);
    ADD_FAILURE() << "protoc " << mode << " failed: " << std::string(std::istreambuf_iterator<char>(e), {});
    return std::nullopt;
  }
  std::ifstream o(out, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(o), {});
}

}  // namespace sorvane::proto::testing
