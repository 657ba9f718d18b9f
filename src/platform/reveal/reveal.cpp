#include "platform/reveal/reveal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sorvane::platform::reveal {

std::expected<void, std::error_code> ProcessLauncher::launch(const LaunchRequest& request) {
  std::vector<char*> argv;
  std::string program = request.program;
  argv.push_back(program.data());
  std::vector<std::string> args = request.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = request.environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(std::error_code(spawned, std::system_category()));
  // Nobody waits for the file manager; the thread only keeps it from
  // lingering as a zombie.
  std::thread([pid, on_exit = on_exit_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (on_exit) on_exit(status);
  }).detach();
  return {};
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_list) {
  while (true) {
    const auto colon = path_list.find(':');
    std::string_view folder = path_list.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::vector<std::string> environment_without_web_view() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(kWebViewVariables), std::end(kWebViewVariables), name) != std::end(kWebViewVariables)) {
      continue;
    }
    out.emplace_back(entry);
  }
  return out;
}

std::expected<void, RevealError> reveal_in_file_manager(const std::filesystem::path& file, Launcher& launcher,
                                                        const RevealEnv& env) {
  std::optional<std::filesystem::path> opener;
  if (env.find_opener) {
    opener = env.find_opener();
  } else {
    const char* path = std::getenv("PATH");
    opener = find_program("xdg-open", path ? path : "");
  }
  if (!opener) return std::unexpected(RevealError{RevealError::Kind::no_file_manager, {}});
  LaunchRequest request{opener->string(), {file.parent_path().string()},
                        env.environment ? env.environment() : environment_without_web_view()};
  if (auto started = launcher.launch(request); !started) {
    return std::unexpected(RevealError{RevealError::Kind::start_failed, started.error()});
  }
  return {};
}

}  // namespace sorvane::platform::reveal
