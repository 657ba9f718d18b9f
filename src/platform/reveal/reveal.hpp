#pragma once
// Showing a file to the user in the desktop's file manager. The desktop
// opener ("xdg-open") can open the file's folder but cannot select the
// file. It is started from an argument vector (no shell), with standard
// input, output and error on /dev/null and without the web view variables
// that the program sets for its own pages; nothing waits for it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sorvane::platform::reveal {

// The variables the program sets for its own web views.
inline constexpr std::string_view kWebViewVariables[] = {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                                         "WEBVIEW2_USER_DATA_FOLDER"};

struct LaunchRequest {
  std::string program;                   // a path, run as it is
  std::vector<std::string> args;         // after the program's own name
  std::vector<std::string> environment;  // "NAME=value" entries
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the program and returns at once.
  virtual std::expected<void, std::error_code> launch(const LaunchRequest& request) = 0;
};

// Starts real processes. Each child is reaped on a thread of its own, which
// reports its wait status to `on_exit` when given.
class ProcessLauncher final : public Launcher {
 public:
  explicit ProcessLauncher(std::function<void(int status)> on_exit = {}) : on_exit_(std::move(on_exit)) {}
  std::expected<void, std::error_code> launch(const LaunchRequest& request) override;

 private:
  std::function<void(int status)> on_exit_;
};

// The first regular, executable file `name` in the folders of `path_list`
// (a PATH value); folders of that name do not count.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_list);

// This process's environment without the web view variables.
std::vector<std::string> environment_without_web_view();

struct RevealError {
  enum class Kind : std::uint8_t { no_file_manager, start_failed };
  Kind kind = Kind::no_file_manager;
  std::error_code code;  // start_failed
};

struct RevealEnv {
  // Default: "xdg-open" on the PATH.
  std::function<std::optional<std::filesystem::path>()> find_opener;
  // Default: environment_without_web_view().
  std::function<std::vector<std::string>()> environment;
};

// Opens the folder of `file`.
std::expected<void, RevealError> reveal_in_file_manager(const std::filesystem::path& file, Launcher& launcher,
                                                        const RevealEnv& env = {});

}  // namespace sorvane::platform::reveal
