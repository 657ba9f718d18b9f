#pragma once

// "focus_resolve_active_document_path": asks a running document application
// for the full path of its active document through a short script in a
// hidden child process, at most one probe per application in flight and one
// start every 5 seconds, 2 seconds of waiting. Every problem answers null,
// which tells the page to keep the file name it has.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kernel/async/clock.hpp"

namespace sorvane::focus::doc_path {

// The automation program id for an executable name, by its lower-cased
// ending; none for any other application.
std::optional<std::string_view> program_id_for(std::string_view bundle_id);

// The script that writes the active document's full name, or nothing.
std::string probe_script(std::string_view program_id);

// The child's arguments, in order, after the program name.
std::vector<std::string> probe_arguments(std::string_view program_id);

// Standard output as UTF-8 (bad sequences become U+FFFD), trimmed; empty
// gives none.
std::optional<std::string> document_path_from_output(std::string_view output);

struct SpawnFailed {};

// Runs the probe's child process and gives its standard output. Abandoning
// the wait must kill the child.
class DocumentProbeRunner {
 public:
  virtual ~DocumentProbeRunner() = default;
  virtual boost::asio::awaitable<std::expected<std::string, SpawnFailed>> run(std::string program,
                                                                             std::vector<std::string> args) = 0;
};

// No Windows PowerShell here: the probe cannot start.
class UnavailableProbeRunner final : public DocumentProbeRunner {
 public:
  boost::asio::awaitable<std::expected<std::string, SpawnFailed>> run(std::string, std::vector<std::string>) override;
};

// The process-wide probe table and the runner it guards.
class DocumentPathProbes {
 public:
  DocumentPathProbes(std::shared_ptr<DocumentProbeRunner> runner, std::shared_ptr<async::Clock> clock)
      : runner_(std::move(runner)), clock_(std::move(clock)) {}

  // Refused while a probe of the id is in flight or its last one started
  // less than 5 whole seconds ago; else marks it in flight.
  bool begin_document_probe(std::string_view program_id);
  void end_document_probe(std::string_view program_id);

  DocumentProbeRunner& runner() { return *runner_; }
  async::Clock& clock() { return *clock_; }

 private:
  struct Entry {
    std::optional<async::Clock::Instant> last_start;
    bool in_flight = false;
  };
  std::shared_ptr<DocumentProbeRunner> runner_;
  std::shared_ptr<async::Clock> clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

boost::asio::awaitable<std::optional<std::string>> focus_resolve_active_document_path(
    std::shared_ptr<DocumentPathProbes> probes, std::string bundle_id);

}  // namespace sorvane::focus::doc_path
