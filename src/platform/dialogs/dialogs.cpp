#include "platform/dialogs/dialogs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/reveal/reveal.hpp"

namespace sorvane::platform::dialogs {

std::vector<std::string> zenity_folder_args() { return {"--file-selection", "--directory"}; }

std::vector<std::string> zenity_save_args(const SaveFileRequest& request) {
  std::vector<std::string> args{"--file-selection", "--save"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  if (!request.file_name.empty()) args.push_back("--filename=" + request.file_name);
  if (!request.extensions.empty()) {
    std::string filter = request.filter_name.empty() ? std::string() : request.filter_name + " |";
    for (const auto& ext : request.extensions) filter += (filter.empty() ? "*." : " *.") + ext;
    args.push_back("--file-filter=" + filter);
  }
  return args;
}

Answer run_dialog_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::string name = program.string();
  std::vector<std::string> owned = args;
  std::vector<char*> argv{name.data()};
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = reveal::environment_without_web_view();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::unexpected(std::string("spawn: ") + std::strerror(spawned));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::optional<std::string>();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("the dialog ended with status " + std::to_string(status));
  }
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Answer ZenityDialogs::run(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> zenity;
  if (find_zenity_) {
    zenity = find_zenity_();
  } else {
    const char* path = std::getenv("PATH");
    zenity = reveal::find_program("zenity", path ? path : "");
  }
  if (!zenity) return std::optional<std::string>();
  return run_dialog_program(*zenity, args);
}

Answer ZenityDialogs::pick_folder() { return run(zenity_folder_args()); }
Answer ZenityDialogs::save_file(const SaveFileRequest& request) { return run(zenity_save_args(request)); }

}  // namespace sorvane::platform::dialogs
