#pragma once
// Reading a small state file whole, telling a missing file from one that
// cannot be read.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorvane::config {

// The bytes of the regular file at `path`; a missing file fails with
// std::errc::no_such_file_or_directory, anything else at the name (a
// folder, a FIFO) or a failed read with its own error.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

inline bool is_missing(const std::error_code& e) { return e == std::errc::no_such_file_or_directory; }

}  // namespace sorvane::config
