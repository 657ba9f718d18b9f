#pragma once
// The gate every exit of the process passes. The controlled shutdown ends in
// request_process_exit, which records an approval (the next token, the exit
// code, a deadline 5 s ahead), arms the exit intent with the same token and
// code, and asks the shell to exit. The shell's run-event handler lets an
// exit request through only when it carries that code before the deadline;
// any other request is refused and turned into a controlled shutdown.
//
// Lock order: the intent's lock, then the approval's (the check);
// request_process_exit takes them one after the other, never nested.

#include "kernel/async/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sorvane::platform {
class Shell;
struct RunEvent;
}  // namespace sorvane::platform
namespace sorvane::process_shutdown {
class ExitSide;
}

namespace sorvane::setup {

inline constexpr std::chrono::seconds kExitApprovalLifetime{5};

struct ExitApproval {
  async::Clock::Instant deadline;
  std::uint64_t token = 0;
  std::int32_t exit_code = 0;
};

// A process state; copies share the record.
class ExitApprovalState {
 public:
  struct Record {
    std::mutex mutex;
    std::optional<ExitApproval> approval;
    std::uint64_t last_token = 0;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
};

// A process state; copies share the record. `consumed` is set when an exit
// went through against this intent, and stays set.
class ExitIntentState {
 public:
  struct Record {
    std::mutex mutex;
    bool armed = false;
    std::uint64_t token = 0;
    std::int32_t exit_code = 0;
    std::atomic<bool> consumed{false};
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
};

// Set when the process exits to restart the web view runtime. A process
// state; copies share the flag.
struct WebviewRestartFlag {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// The first exit the process asked for, kept as a record only.
struct FirstExitRequest {
  std::mutex mutex;
  bool set = false;
  std::uint64_t token = 0;
  std::int32_t exit_code = 0;
};

// Exit kinds 0 to 7 give the codes 0, 0, 1, 2, 19, 0, 21, 0; an unknown kind
// exits 1.
std::int32_t exit_code_of_kind(std::uint8_t kind);

struct ProcessExitHandle {
  // Asks the shell to exit with the code.
  std::function<void(int code)> exit_with;
  ExitApprovalState approval;
  ExitIntentState intent;
  std::shared_ptr<FirstExitRequest> first = std::make_shared<FirstExitRequest>();
  std::optional<WebviewRestartFlag> webview_restart;
  std::shared_ptr<async::Clock> clock;
};

// Records the approval and the intent for `kind` and asks the shell to exit.
// Returns the token issued.
std::uint64_t approve_process_exit(const ProcessExitHandle& handle, std::uint8_t kind);

// approve_process_exit, then the task stays suspended until the process
// ends: it never continues and never blocks a thread.
boost::asio::awaitable<void> request_process_exit(ProcessExitHandle handle, std::uint8_t kind);

// Whether an exit request with `code` (none: no code) matches the approval;
// a match consumes it. A stale approval is removed.
bool is_exit_approved(const ExitIntentState& intent, const ExitApprovalState& approval, std::optional<int> code,
                      async::Clock::Instant now);

// The update coordinator as the exit gate needs it.
class UpdateCoordinator {
 public:
  virtual ~UpdateCoordinator() = default;
  // The system-exit request: the controlled shutdown, which ends in
  // request_process_exit. A refusal is its text.
  virtual boost::asio::awaitable<std::expected<void, std::string>> request_system_exit() = 0;
};

// Until the update coordinator is part of the build: runs the exit flush,
// then request_process_exit with kind 0.
class StandInCoordinator final : public UpdateCoordinator {
 public:
  StandInCoordinator(process_shutdown::ExitSide& exits, ProcessExitHandle handle,
                     std::function<boost::asio::awaitable<void>()> run_flush);
  boost::asio::awaitable<std::expected<void, std::string>> request_system_exit() override;

 private:
  process_shutdown::ExitSide& exits_;
  ProcessExitHandle handle_;
  std::function<boost::asio::awaitable<void>()> run_flush_;
};

// What the run-event handler works with; the coordinator arrives with the
// update wiring of setup.
struct RunEventServices {
  process_shutdown::ExitSide* exits = nullptr;
  std::shared_ptr<UpdateCoordinator> coordinator;
  std::shared_ptr<async::Clock> clock;
};

// The shell's run-event handler: the exit gate and the final exit.
void on_run_event(platform::Shell& app, platform::RunEvent& event, const RunEventServices& services);

// Asks the coordinator for the system exit; a refusal is logged and the
// process keeps running.
boost::asio::awaitable<void> run_controlled_exit_task(std::shared_ptr<UpdateCoordinator> coordinator);

}  // namespace sorvane::setup
