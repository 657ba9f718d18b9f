#include "auth_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace sorvane::e2e {
namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

AuthRun run_sorvane_in(const std::filesystem::path& home, const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& input) {
  std::signal(SIGPIPE, SIG_IGN);
  AuthRun run;
  std::map<std::string, std::optional<std::string>> wanted = env;
  wanted["SORVANE_ROAMING_APPDATA"] = (home / "roaming").string();
  wanted["SORVANE_LOCAL_APPDATA"] = (home / "local").string();
  wanted["SORVANE_CONFIG_HOME"] = (home / "config").string();
  wanted["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  wanted["DISPLAY"] = std::nullopt;

  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!wanted.contains(name)) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : wanted) {
    if (value) entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    run.problem = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(SORVANE_BINARY), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, SORVANE_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    run.problem = std::string("spawn failed: ") + std::strerror(spawned);
    return run;
  }

  std::thread writer([fd = in[1], &input] {
    write_all(fd, input);
    ::close(fd);
  });
  std::string errors;
  std::thread error_reader([fd = err[0], &errors] { errors = read_all(fd); });
  const std::string output = read_all(out[0]);
  writer.join();
  error_reader.join();
  ::close(out[0]);
  ::close(err[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.error_output = errors;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    if (nl == std::string::npos) nl = output.size();
    run.lines.push_back(output.substr(start, nl - start));
    start = nl + 1;
  }
  return run;
}

}  // namespace sorvane::e2e
