#include "sorvane_process.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>
#include <csignal>
#include <cstring>
#include <thread>
#include <fstream>
#include <sys/syscall.h>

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

Outcome run_sorvane(const std::string& input, const std::filesystem::path& home_path, const EnvChanges& env) {
  // A binary that exits early must not take the test down with it.
  std::signal(SIGPIPE, SIG_IGN);
  Outcome run;
  int in[2];
  int out[2];
  int err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    run.error = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(SORVANE_BINARY), nullptr};
  // The binary keeps its logs, vault and key in folders of the run's own,
  // never in the real home, nor its key in the user's real keyring: the
  // session bus it is given answers nowhere.
  struct {
    std::filesystem::path path;
  } home{home_path};
  auto changed = [&env](std::string_view name) {
    for (const auto& [n, value] : env) {
      if (n == name) return true;
    }
    return false;
  };
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool ours = entry.starts_with("SORVANE_ROAMING_APPDATA=") || entry.starts_with("SORVANE_LOCAL_APPDATA=") ||
                entry.starts_with("SORVANE_CONFIG_HOME=") || entry.starts_with("SORVANE_RUNTIME_DIR=") ||
                entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=") ||
                changed(entry.substr(0, entry.find('=')));
    if (!ours) env_text.emplace_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  env_text.push_back("SORVANE_ROAMING_APPDATA=" + (home.path / "roaming").string());
  env_text.push_back("SORVANE_LOCAL_APPDATA=" + (home.path / "local").string());
  env_text.push_back("SORVANE_CONFIG_HOME=" + (home.path / "config").string());
  // Each run is its own primary instance.
  env_text.push_back("SORVANE_RUNTIME_DIR=" + (home.path / "run").string());
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path / "no-bus").string());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, SORVANE_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    run.error = std::string("spawn failed: ") + std::strerror(spawned);
    return run;
  }

  // Writing on its own thread keeps a full output pipe from blocking both sides.
  std::thread writer([fd = in[1], &input] {
    write_all(fd, input);
    ::close(fd);
  });
  std::thread error_reader([fd = err[0], &run] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.error_output.append(buffer, static_cast<std::size_t>(n));
    }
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
  error_reader.join();
  ::close(err[0]);

  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t nl = output.find('\n', start);
    if (nl == std::string::npos) nl = output.size();
    run.lines.push_back(output.substr(start, nl - start));
    start = nl + 1;
  }
  return run;
}

// ---- Live runs ------------------------------------------------------------

RunHome::RunHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

RunHome::~RunHome() {
  std::error_code ignored;
  if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path RunHome::app_data() const { return roaming() / "com.sorvane.app"; }

std::vector<std::string> RunHome::log_lines() const {
  std::vector<std::string> out;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(app_data() / "logs", failed)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) out.push_back(line);
  }
  return out;
}

std::unique_ptr<LiveSorvane> LiveSorvane::start(const RunHome& home, Launch launch) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return nullptr;
  std::vector<std::string> env_text;
  auto ours = [&launch](std::string_view entry) {
    for (std::string_view name : {"SORVANE_", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "HOME="}) {
      if (entry.starts_with(name)) return true;
    }
    for (const auto& [name, value] : launch.env) {
      if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!ours(*e)) env_text.emplace_back(*e);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> vars = {
      {"HOME", home.root().string()},
      {"SORVANE_ROAMING_APPDATA", home.roaming().string()},
      {"SORVANE_LOCAL_APPDATA", home.local().string()},
      {"SORVANE_CONFIG_HOME", home.config().string()},
      {"SORVANE_RUNTIME_DIR", home.runtime().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()}};
  for (auto& [name, value] : launch.env) {
    std::erase_if(vars, [&](const auto& v) { return v.first == name; });
    vars.emplace_back(name, value);
  }
  for (auto& [name, value] : vars) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {SORVANE_BINARY};
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const std::filesystem::path cwd = launch.cwd.empty() ? home.root() : launch.cwd;
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::unique_ptr<LiveSorvane> run(new LiveSorvane());
  int spawned = ::posix_spawn(&run->pid_, SORVANE_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return nullptr;
  }
  run->in_fd_ = in[1];
  LiveSorvane* self = run.get();
  run->out_reader_ = std::thread([self, fd = out[0]] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(self->mutex_);
      if (n <= 0) {
        if (!self->partial_.empty()) self->lines_.push_back(std::exchange(self->partial_, {}));
        self->out_closed_ = true;
        self->changed_.notify_all();
        break;
      }
      self->partial_.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = self->partial_.find('\n')) != std::string::npos;) {
        self->lines_.push_back(self->partial_.substr(0, nl));
        self->partial_.erase(0, nl + 1);
      }
      self->changed_.notify_all();
    }
    ::close(fd);
  });
  run->err_reader_ = std::thread([self, fd = err[0]] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(self->mutex_);
      self->stderr_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  return run;
}

LiveSorvane::~LiveSorvane() {
  if (!exit_code_) {
    ::kill(pid_, SIGKILL);
    wait_exit();
  }
  close_input();
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void LiveSorvane::send(const std::string& line) {
  if (in_fd_ >= 0) write_all(in_fd_, line + "\n");
}

void LiveSorvane::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

void LiveSorvane::signal(int sig) { ::kill(pid_, sig); }

std::optional<std::string> LiveSorvane::wait_line(const std::function<bool(const std::string&)>& matches) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (matches(lines_[seen])) return lines_[seen];
    }
    if (out_closed_) return std::nullopt;
    if (changed_.wait_until(lock, give_up) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<std::string> LiveSorvane::answer(int id) {
  const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  return wait_line([&](const std::string& line) { return line.starts_with(prefix); });
}

std::optional<std::string> LiveSorvane::call(int id, const std::string& cmd, const std::string& extra) {
  send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\"" + extra + "}");
  return answer(id);
}

int LiveSorvane::wait_exit() {
  if (exit_code_) return *exit_code_;
  long pidfd = ::syscall(SYS_pidfd_open, pid_, 0);
  if (pidfd >= 0) {
    pollfd p{static_cast<int>(pidfd), POLLIN, 0};
    while (::poll(&p, 1, kHangLimitMs) < 0 && errno == EINTR) {
    }
    if (p.revents == 0) ::kill(pid_, SIGKILL);
    ::close(static_cast<int>(pidfd));
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Its output ends with it: everything it wrote is read once the readers end.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return *exit_code_;
}

std::vector<std::string> LiveSorvane::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string LiveSorvane::error_text() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

}  // namespace sorvane::e2e
