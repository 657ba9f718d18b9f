#include "kernel/logging/setup.hpp"

#include <cstdio>
#include <mutex>

#include "kernel/logging/log.hpp"
#include "kernel/logging/log_files.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::logging {
namespace {

class PipelineDispatch final : public Dispatch {
 public:
  PipelineDispatch(Filter filter, Clock clock, std::shared_ptr<LogWriter> writer)
      : Dispatch(std::move(filter), std::move(clock)), writer_(std::move(writer)) {}

  void accept(std::string&& line, std::chrono::system_clock::time_point at) override {
    if (writer_) writer_->push(std::move(line), at);
  }

 private:
  std::shared_ptr<LogWriter> writer_;  // null when running without a file
};

// Keeps the writer running; dropping it stops the writer.
struct WriterGuard {
  std::shared_ptr<LogWriter> writer;
  ~WriterGuard() {
    if (writer) writer->stop();
  }
};

std::mutex g_guard_mutex;
std::unique_ptr<WriterGuard> g_guard;

void emit_lifecycle(std::string_view message, std::string_view event_name) {
  emit_shared_event(Level::info, kLoggingTarget, message, event_name,
                    {{"component", "lifecycle"}, {"outcome", "success"}, session_id_field()});
}

}  // namespace

void init_logging(const std::filesystem::path& app_data_dir, const LogSettings& settings) {
  const std::filesystem::path folder = app_data_dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  prune_log_folder(folder);

  auto now = settings.clock ? settings.clock() : std::chrono::system_clock::now();
  auto today = std::chrono::floor<std::chrono::days>(now);
  auto files = DailyLogFiles::create(folder, today);
  if (!files) files = DailyLogFiles::create(folder, today);

  std::shared_ptr<LogWriter> writer;
  if (files) {
    writer = std::make_shared<LogWriter>(std::move(*files), settings.queue_capacity);
  } else {
    // Standard output carries the page bridge, so the notice goes to stderr.
    std::fprintf(stderr, "sorvane: log file unavailable in %s: %s; running without a log file\n",
                 folder.c_str(), files.error().c_str());
  }

  std::unique_ptr<Dispatch> dispatch = std::make_unique<PipelineDispatch>(
      Filter::from_environment(settings.getenv), settings.clock, writer);
  if (!install_default(dispatch)) {
    if (writer) writer->stop();
    return;
  }
  {
    std::lock_guard lock(g_guard_mutex);
    g_guard = std::make_unique<WriterGuard>();
    g_guard->writer = std::move(writer);
  }
  emit_lifecycle("客户端日志系统已就绪", "client.lifecycle.started");
}

void shutdown_logging() {
  std::unique_ptr<WriterGuard> guard;
  {
    std::lock_guard lock(g_guard_mutex);
    guard = std::move(g_guard);
  }
  if (!guard) return;
  emit_lifecycle("客户端日志系统准备退出", "client.lifecycle.stopped");
  guard.reset();
}

void reset_logging_for_tests() {
  shutdown_logging();
  detail::retire(detail::swap_default(nullptr));
}

}  // namespace sorvane::logging
