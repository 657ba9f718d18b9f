#pragma once
// Turns process ids into application names on threads of their own, so the
// tracker never waits: it reports the processes it sees and reads whatever
// name is known at that moment. Names come from the version resource of the
// process's executable, meanwhile from its path, and from the process list
// when the process cannot be opened.
//
// NameResolver: one per process, with the threads "focus-names" (opens the
// process), three "focus-names-d<n>" (read version resources) and
// "focus-names-fb" (names a process from the process list). NameClient: one
// per tracker engine, with its table of process ids and names.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/notify.hpp"
#include "platform/focus/process.hpp"

namespace sorvane::focus {

struct NameConfig {
  std::size_t detail_workers = 3;
  std::chrono::milliseconds fallback_after{1000};
  std::chrono::milliseconds name_wait_limit{60'000};
  std::chrono::milliseconds refresh_after{5000};
  std::chrono::milliseconds forget_after{600'000};
  // Tests: a worker thread has answered a request.
  std::function<void()> on_answer;
};

struct NameRecord {
  platform::focus::ExecutableNames names;
  std::shared_ptr<const std::string> path;  // none when not named from a path
  bool provisional = false;
};
using NameRecordPtr = std::shared_ptr<const NameRecord>;

// What `lookup` finds.
struct NameLookup {
  enum class Kind : std::uint8_t { resolved, waiting, failed, unknown };
  Kind kind = Kind::unknown;
  NameRecordPtr record;  // resolved; or the name shown while waiting
  std::optional<async::Clock::Instant> since;  // waiting
};

class NameResolver;
struct NameClientState;

class NameClient {
 public:
  // Non-blocking: does nothing when the table is busy. `force` asks for a
  // fresh identification.
  void observe(platform::focus::Pid pid, bool force);
  // The same after waiting for the table.
  void observe_waiting(platform::focus::Pid pid);
  // Non-blocking readers: nothing when the table is busy.
  NameRecordPtr resolved_record(platform::focus::Pid pid);
  std::optional<std::string> known_path(platform::focus::Pid pid);
  // The name to show: a provisional one only after the fallback delay.
  NameRecordPtr display_record(platform::focus::Pid pid);
  // Waits for the table.
  NameLookup lookup(platform::focus::Pid pid);
  // Wakes every task waiting for a name (and the next one to wait).
  async::Notify& changed();
  const NameConfig& config() const;
  const std::shared_ptr<platform::focus::ProcessQueries>& queries() const;

 private:
  friend class NameResolver;
  NameClient(std::shared_ptr<NameClientState> state, std::shared_ptr<NameResolver> resolver);
  std::shared_ptr<NameClientState> state_;
  std::shared_ptr<NameResolver> resolver_;
};

class NameResolver : public std::enable_shared_from_this<NameResolver> {
 public:
  // Starts the threads; fails when one cannot be started.
  static std::expected<std::shared_ptr<NameResolver>, std::string> create(
      std::shared_ptr<platform::focus::ProcessQueries> queries, async::Clock& clock, NameConfig config = {});
  ~NameResolver();

  NameClient new_client();

  struct Impl;

 private:
  NameResolver() = default;
  std::unique_ptr<Impl> impl_;
  friend class NameClient;
};

// The process's one resolver (on the machine's clock), made by the first
// caller; a failure to make it is the answer of every later call too.
std::expected<std::shared_ptr<NameResolver>, std::string> process_name_resolver(
    std::shared_ptr<platform::focus::ProcessQueries> queries);

}  // namespace sorvane::focus
