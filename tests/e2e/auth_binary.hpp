#pragma once
// Runs the `sorvane` binary for the sign-in scenarios: in given folders,
// with given environment variables set or removed, the input written and
// closed, and both its output streams collected until it exits.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::e2e {

struct AuthRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, one entry a line
  std::string error_output;        // standard error
  std::string problem;             // why the run could not be completed
};

// `env`: a value sets the variable, none removes it; every other variable is
// inherited. The folders go under `home` (roaming, local, config) and the
// session bus answers nowhere.
AuthRun run_sorvane_in(const std::filesystem::path& home, const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& input);

}  // namespace sorvane::e2e
