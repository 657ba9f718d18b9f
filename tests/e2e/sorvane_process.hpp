#pragma once
// Runs the `sorvane` binary with the given input lines on its standard
// input, closes it, and collects everything it writes until it exits.

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::e2e {

// Private folders for one or more runs of the binary (the application data,
// the configuration, the runtime folder with the instance lock), removed with
// everything in them afterwards.
class RunHome {
 public:
  RunHome();
  ~RunHome();
  RunHome(const RunHome&) = delete;
  RunHome& operator=(const RunHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path roaming() const { return root_ / "roaming"; }
  std::filesystem::path local() const { return root_ / "local"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  // The application's own folder in the roaming folder, and its log lines.
  std::filesystem::path app_data() const;
  std::vector<std::string> log_lines() const;

 private:
  std::filesystem::path root_;
};

struct Launch {
  std::vector<std::string> args;  // after the program
  // Variables to set (a value) or to remove (none), over the run's own.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::filesystem::path cwd;  // empty: the home's root
};

// A running binary with a live standard input: lines go in as the test
// writes them, lines that come out are kept and can be waited for, and it
// can be sent signals.
class LiveSorvane {
 public:
  // Nothing when it could not be started.
  static std::unique_ptr<LiveSorvane> start(const RunHome& home, Launch launch);
  ~LiveSorvane();

  void send(const std::string& line);  // a line feed is added
  void close_input();
  void signal(int sig);

  // The first output line that `matches`, waiting for it (nothing once the
  // output has ended without one, or after a minute).
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& matches);
  // The answer line of request `id`.
  std::optional<std::string> answer(int id);
  // Sends one request and waits for its answer.
  std::optional<std::string> call(int id, const std::string& cmd, const std::string& extra = "");

  // Waits for the exit (killing it after a minute); the exit code, -1 when it
  // did not exit normally.
  int wait_exit();
  std::vector<std::string> lines();
  std::string error_text();
  pid_t pid() const { return pid_; }

 private:
  LiveSorvane() = default;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string stderr_;
  bool out_closed_ = false;
  std::thread out_reader_, err_reader_;
  std::optional<int> exit_code_;
};

struct Outcome {
  int exit_code = -1;              // -1 when it did not exit normally
  std::vector<std::string> lines;  // standard output, one entry a line
  std::string error_output;        // standard error
  std::string error;               // why the run could not be completed
};

// Variables to set (a value) or to remove (none), over the run's own.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// `input` is written as is (lines carry their own line feeds).
Outcome run_sorvane(const std::string& input);
// The same with the process's folders under `home`, which the caller owns
// and may look into afterwards, and the variables in `env` changed.
Outcome run_sorvane(const std::string& input, const std::filesystem::path& home, const EnvChanges& env = {});

// The lines joined with line feeds, each ending with one.
std::string lines_of(const std::vector<std::string>& lines);

}  // namespace sorvane::e2e
