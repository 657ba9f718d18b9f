#pragma once
// Setting up and shutting down the process's log pipeline.

#include <cstddef>
#include <filesystem>

#include "kernel/logging/dispatch.hpp"
#include "kernel/logging/filter.hpp"
#include "kernel/logging/writer.hpp"

namespace sorvane::logging {

// Target of the pipeline's own events.
inline constexpr std::string_view kLoggingTarget = "sorvane_client_lib::kernel::logging";

struct LogSettings {
  Clock clock;                               // empty: the system clock
  GetEnv getenv;                             // empty: the process environment
  std::size_t queue_capacity = kQueueCapacity;
};

// Prunes and opens the "logs" folder of `app_data_dir`, starts the writer,
// installs the filter (from SORVANE_LOG, else "info") as the process default
// and logs "client.lifecycle.started". Never fails towards the caller: when
// the log file cannot be opened (twice) the process runs without a log file;
// when a default is already installed nothing changes.
void init_logging(const std::filesystem::path& app_data_dir, const LogSettings& settings = {});

// Logs "client.lifecycle.stopped" and stops the writer after it wrote what
// was queued (waiting up to one second). Later events are discarded. Does
// nothing when logging is not running; safe to call more than once.
void shutdown_logging();

}  // namespace sorvane::logging
