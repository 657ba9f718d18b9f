#pragma once
// One primary process per user. The primary holds an exclusive lock on
// "instance.lock" in the runtime folder and listens on "instance.sock"
// beside it. A later start sends the primary one line,
//   {"v":1,"cwd":"/home/me","args":["/usr/bin/sorvane","sorvane://..."]}
// waits for "ok" and exits 0, having touched neither the vault nor the log.
//
// Hand-offs are input from another process: the peer must run as our user,
// the line is at most 64 KiB of strict UTF-8, and neither the arguments nor
// the folder are ever logged. A connection that stalls is dropped after its
// limit without holding up the others. The accept thread queues what
// arrives; the primary's loop takes it once setup has run.

#include "platform/shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvane::single_instance {

inline constexpr std::string_view kPluginName = "single-instance";
inline constexpr std::string_view kLockName = "instance.lock";
inline constexpr std::string_view kSocketName = "instance.sock";
inline constexpr std::size_t kMaxHandoffBytes = 64 * 1024;

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handoff&) const = default;
};

// The runtime folder: "SORVANE_RUNTIME_DIR" when set, else
// "$XDG_RUNTIME_DIR/<app id>", else "<local app dir>/run"; none when none of
// them resolves.
std::optional<std::filesystem::path> runtime_folder(std::string_view app_id,
                                                    const std::optional<std::filesystem::path>& local_app_dir,
                                                    const std::function<const char*(const char*)>& getenv_fn);

// Makes the folder private (0700), or takes one that exists when it is a
// real folder of ours. A link, another owner's folder or anything else is
// refused with the reason.
std::expected<void, std::string> prepare_runtime_folder(const std::filesystem::path& folder);

// The hand-off line, with its line feed. Arguments that are not UTF-8 (they
// can be no link) are left out; a working folder that is not is sent empty.
std::string encode_handoff(const Handoff& handoff);
// One line without its line feed; the reason names the defect only.
std::expected<Handoff, std::string> decode_handoff(std::string_view line);

// Whether the peer of a connected Unix socket runs as this process's user.
bool peer_is_same_user(int fd);

struct Options {
  std::filesystem::path folder;
  // While another process holds the lock and its socket does not answer.
  std::chrono::milliseconds retry_every{100};
  std::chrono::milliseconds retry_for{5000};
  // How long a later start waits for "ok", and a connection may stall.
  std::chrono::milliseconds answer_wait{5000};
  std::chrono::milliseconds stall_limit{5000};
};

// The primary's lock, socket and accept thread. Released when it goes: the
// thread stops, the socket is removed and the lock let go.
class Primary {
 public:
  ~Primary();
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  // From now on every hand-off, the queued ones first, goes to `receiver`
  // (called on the accept thread).
  void deliver_to(std::function<void(Handoff)> receiver);

 private:
  friend struct Decision;
  friend struct Decider;
  Primary(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::chrono::milliseconds stall_limit);
  void accept_loop();

  int lock_fd_;
  int listen_fd_;
  int stop_fd_;
  int stop_fd_read_ = -1;
  std::filesystem::path socket_path_;
  std::chrono::milliseconds stall_limit_;
  std::mutex mutex_;
  std::deque<Handoff> queued_;
  std::function<void(Handoff)> receiver_;
  std::thread thread_;
};

struct Decision {
  enum class Outcome : std::uint8_t {
    primary,     // this process goes on
    handed_off,  // exit 0, quietly
    no_receiver, // exit 0: another process holds the lock and never answered
    unusable,    // exit 1: no lock can be made
  };
  Outcome outcome = Outcome::unusable;
  std::unique_ptr<Primary> primary;
  std::string message;  // for standard error, when the start does not go on
};

// Becomes the primary, or hands `mine` to the one there is.
Decision decide(const Options& options, const Handoff& mine);

// The plug-in: decides when the shell is built; a later start ends the
// process there (0 after a hand-off or with no receiver, 1 when no lock can
// be made), writing a line to standard error in the last two cases. The
// primary is registered as a state of the shell.
struct SingleInstanceGuard {
  std::shared_ptr<Primary> primary;
};
platform::Plugin single_instance_plugin(std::function<std::optional<Options>()> options, Handoff mine,
                                        std::function<void(int code)> end_process = {});

}  // namespace sorvane::single_instance
