#pragma once
// For benchmarks that start the `sorvane` binary: a folder of the run's own
// for the binary's files, removed afterwards, and the environment that
// points the binary there (its folders, its runtime folder, and a session
// bus that answers nowhere), so that no run meets the user's files or
// another run's instance.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace sorvane::bench {

struct TempHome {
  std::filesystem::path path;
  // An empty path when no folder could be made.
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempHome() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
};

inline std::vector<std::string> environment_for(const TempHome& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("SORVANE_") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(entry);
  }
  env.push_back("SORVANE_ROAMING_APPDATA=" + (home.path / "roaming").string());
  env.push_back("SORVANE_LOCAL_APPDATA=" + (home.path / "local").string());
  env.push_back("SORVANE_CONFIG_HOME=" + (home.path / "config").string());
  env.push_back("SORVANE_RUNTIME_DIR=" + (home.path / "run").string());
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path / "no-bus").string());
  return env;
}

// The binary to measure: `--sorvane=<path>` among the arguments, else the
// one this build made.
inline std::string sorvane_binary_from_args(int argc, char** argv, std::string built) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--sorvane=")) built = std::string(arg.substr(10));
  }
  return built;
}

}  // namespace sorvane::bench
