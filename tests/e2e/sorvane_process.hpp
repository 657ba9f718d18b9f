#pragma once
// Runs the `sorvane` binary with the given input lines on its standard
// input, closes it, and collects everything it writes until it exits.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvane::e2e {

struct Outcome {
  int exit_code = -1;              // -1 when it did not exit normally
  std::vector<std::string> lines;  // standard output, one entry a line
  std::string error;               // why the run could not be completed
};

// `input` is written as is (lines carry their own line feeds).
Outcome run_sorvane(const std::string& input);
// The same with the process's folders under `home`, which the caller owns
// and may look into afterwards.
Outcome run_sorvane(const std::string& input, const std::filesystem::path& home);

// The lines joined with line feeds, each ending with one.
std::string lines_of(const std::vector<std::string>& lines);

}  // namespace sorvane::e2e
