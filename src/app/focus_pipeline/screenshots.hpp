#pragma once
// The screenshot gate and the screenshot task of the focus pipeline. Every
// request passes the gate, which decides from the tracking settings, the
// application's own setting and the state of the session's screenshot
// storage whether it may produce a screenshot; only then does it start the
// screenshot task and let it run on its own. The task captures one frame at
// a time in the process, checks everything again, writes the files and
// their index row. Every doubt ends without a screenshot, logged, never
// shown.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/focus_pipeline/preferences.hpp"
#include "app/focus_pipeline/screenshot_error.hpp"
#include "app/focus_pipeline/screenshot_files.hpp"
#include "app/focus_pipeline/tracking_state.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"

namespace date {
class time_zone;
}

namespace sorvane::focus_pipeline {

struct ScreenshotRequest {
  std::string bundle_id;  // as the request carries it
  SystemTime captured_at;
  std::uint32_t trigger_pid = 0;
  bool immediate = false;
};

// The drain task's pending slot: a coalescable request without its flag.
struct PendingScreenshot {
  std::string bundle_id;
  SystemTime captured_at;
  std::uint32_t trigger_pid = 0;
};

// Captures the foreground window of `trigger_pid` and encodes it. Blocking.
class ScreenshotCapture {
 public:
  virtual ~ScreenshotCapture() = default;
  virtual std::expected<ScreenshotFrame, ScreenshotError> capture_foreground_frame(std::uint32_t trigger_pid) = 0;
};

// Writes a frame's two files at a target path made by screenshot_file_path,
// and removes them again. Blocking.
class ScreenshotFileWriter {
 public:
  virtual ~ScreenshotFileWriter() = default;
  virtual std::expected<void, ScreenshotError> write_screenshot_files(const std::filesystem::path& target,
                                                                     const ScreenshotFrame& frame) = 0;
  virtual void remove_screenshot_files(const std::filesystem::path& target) = 0;
};

// What the gate and the tasks it starts work with, fixed for the session.
struct GateContext {
  std::shared_ptr<PreferencesCache> preferences;
  std::shared_ptr<TrackingSettingsState> tracking;
  db::Pool pool;
  ids::Uuid device_id;
  SessionKey session_key{};
  std::uint64_t generation = 0;

  boost::asio::any_io_executor executor;
  async::BlockingPool blocking;
  std::shared_ptr<ScreenshotCapture> capture;
  std::shared_ptr<ScreenshotFileWriter> writer;
  // The user's local application-data folder, or none when it cannot be
  // resolved.
  std::function<std::optional<std::filesystem::path>()> local_app_data;
  // The day folders' time zone; none: the machine's.
  const date::time_zone* zone = nullptr;
};

// A coalescable request replaces the pending one; an immediate one is gated
// at once and leaves the pending one alone.
boost::asio::awaitable<void> handle_screenshot_request(ScreenshotRequest request,
                                                       std::optional<PendingScreenshot>& pending,
                                                       const GateContext& context);

// Starts at most one screenshot task, and does not wait for it. Takes its
// context by value: a gate run may be spawned and outlive its caller's.
boost::asio::awaitable<void> run_screenshot_gate(std::string bundle_id, SystemTime captured_at,
                                                 std::uint32_t trigger_pid, GateContext context);

bool screenshot_allowed(const TrackingSettingsState& tracking, std::string_view bundle_id, const AppSetting& setting);

// Both sides fully lower-cased (the final sigma too), compared byte for byte.
bool app_list_contains(const std::vector<std::string>& names, std::string_view bundle_id);

struct ScreenshotTaskInput {
  ScreenshotStorageLease lease;
  std::string bundle_id;
  SystemTime captured_at;
  std::uint32_t trigger_pid = 0;
};

boost::asio::awaitable<void> run_screenshot_task(ScreenshotTaskInput input, GateContext context);

std::expected<void, cmd_ctx::CmdError> confirm_screenshot_lease(const TrackingSettingsState& tracking,
                                                                const ScreenshotStorageLease& lease);

// The screenshot's index row, replacing one of the same millisecond.
boost::asio::awaitable<db::Result<void>> insert_screenshot_index_entry(const db::Pool& pool, std::int64_t taken_at_ms,
                                                                       std::string bundle_id, std::string device_id);

}  // namespace sorvane::focus_pipeline
