#pragma once
// Temporary folders and file reading for the logging tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/fs/testing.hpp"

namespace sorvane::logging::test {

using fs::testing::read_file;
using fs::testing::TempDir;

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace sorvane::logging::test
