#include "sorvane_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::e2e {
namespace {

// A safety limit for a binary that hangs; answers arrive far sooner.
constexpr int kHangLimitMs = 60'000;

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// A fresh folder for one run, removed with everything in it afterwards.
struct TempHome {
  std::filesystem::path path;
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempHome() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

Outcome run_sorvane(const std::string& input) {
  TempHome home;
  return run_sorvane(input, home.path);
}

Outcome run_sorvane(const std::string& input, const std::filesystem::path& home_path) {
  // A binary that exits early must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  Outcome run;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    run.error = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(SORVANE_BINARY), nullptr};
  // The binary keeps its logs, vault and key in folders of the run's own,
  // never in the real home, nor its key in the user's real keyring: the
  // session bus it is given answers nowhere.
  struct {
    std::filesystem::path path;
  } home{home_path};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool ours = entry.starts_with("SORVANE_ROAMING_APPDATA=") || entry.starts_with("SORVANE_LOCAL_APPDATA=") ||
                entry.starts_with("SORVANE_CONFIG_HOME=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
                entry.starts_with("DISPLAY=");
    if (!ours) env_text.emplace_back(entry);
  }
  env_text.push_back("SORVANE_ROAMING_APPDATA=" + (home.path / "roaming").string());
  env_text.push_back("SORVANE_LOCAL_APPDATA=" + (home.path / "local").string());
  env_text.push_back("SORVANE_CONFIG_HOME=" + (home.path / "config").string());
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path / "no-bus").string());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, SORVANE_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    run.error = std::string("spawn failed: ") + std::strerror(spawned);
    return run;
  }

  // Writing on its own thread keeps a full output pipe from blocking both sides.
  std::thread writer([fd = in[1], &input] {
    write_all(fd, input);
    ::close(fd);
  });

  std::string output;
  char buffer[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, kHangLimitMs);
    if (ready == 0) {
      run.error = "sorvane wrote nothing for a minute";
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(out[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);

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
