#pragma once
// Moves screenshots that an older layout filed under their UTC date into the
// folder of their local date, a bounded batch at a time, each batch under
// the storage held exclusively. Files are only ever moved, never replaced or
// deleted; a file that cannot move stays where it is.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/tracking/managed_root.hpp"
#include "feature/tracking/tracking_state.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/pool.hpp"

namespace date {
class time_zone;
}

namespace sorvane::tracking {

inline constexpr std::uint64_t kLayoutMaxFiles = 100;
inline constexpr std::chrono::milliseconds kLayoutTimeBudget{250};
inline constexpr std::chrono::seconds kLayoutStartDelay{90};
inline constexpr std::chrono::milliseconds kLayoutBatchPause{200};
inline constexpr std::string_view kLayoutDoneKey = "screenshot_layout_local_date:";
inline constexpr std::string_view kLayoutCutoffKey = "screenshot_layout_local_date_cutoff:";

struct LayoutBatchConfig {
  std::uint64_t cutoff_ms = 0;
  std::uint64_t max_files = kLayoutMaxFiles;
  async::CancellationToken cancel;
  std::chrono::nanoseconds time_budget = kLayoutTimeBudget;
  // The local dates' zone; none: the machine's.
  const date::time_zone* zone = nullptr;
};

struct LayoutCandidate {
  std::string file_name;
  std::string local_date;
  std::uint64_t taken_at_ms = 0;
  bool is_thumbnail = false;
};

// An image comes before its own thumbnail.
struct LayoutCursor {
  std::uint64_t taken_at_ms = 0;
  bool is_thumbnail = false;
  auto operator<=>(const LayoutCursor&) const = default;
};

struct LayoutBatchOutcome {
  std::uint64_t moved = 0;
  std::uint64_t failed = 0;
  std::optional<LayoutCursor> resume_at;
};

enum class LayoutMoveResult : std::uint8_t { moved, kept, stop_folder };

// "%Y-%m-%d" of the instant; none past year 9999.
std::optional<std::string> utc_date_text(std::uint64_t ms);
std::optional<std::string> local_date_text(std::uint64_t ms, const date::time_zone* zone = nullptr);
// The local date's folder when the file sits in its UTC date's folder, the
// two differ and it was taken before the cutoff; otherwise none.
std::optional<std::string> layout_target_date(std::string_view folder, std::uint64_t taken_at_ms,
                                              std::uint64_t cutoff_ms, const date::time_zone* zone = nullptr);

// Blocking. The date folders holding something to move, oldest first.
Result<std::vector<std::string>> list_layout_date_folders(const ManagedRoot& root, const LayoutBatchConfig& config);
// Blocking. One batch of one folder, from `resume_at`.
Result<LayoutBatchOutcome> organise_date_folder_batch(const ManagedRoot& root, const std::string& folder,
                                                      const LayoutBatchConfig& config,
                                                      std::optional<LayoutCursor> resume_at);
// Blocking; called by the batch.
LayoutMoveResult move_screenshot_to_local_date(const ManagedRoot& root, const std::string& folder,
                                               const LayoutCandidate& candidate);

// The storage held exclusively, with a copy of its roots.
struct LayoutWindowLease {
  std::vector<ManagedRoot> roots;
  focus_pipeline::TrackingHold guard;
};
boost::asio::awaitable<Result<LayoutWindowLease>> acquire_layout_window(TrackingSettingsStateImpl& state,
                                                                        const ids::Uuid& user,
                                                                        std::uint64_t generation);

// A stored cutoff: digits after at most one "+", within 64 bits.
std::optional<std::uint64_t> parse_layout_cutoff(std::string_view text);

struct LayoutTaskInputs {
  std::shared_ptr<TrackingSettingsStateImpl> state;
  db::Pool pool;
  // A child of the session's token.
  async::CancellationToken cancel;
  ids::Uuid user;
  std::uint64_t generation = 0;
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;
  // The local application-data folder; none: the task ends.
  std::function<std::optional<std::filesystem::path>()> app_data;
  const date::time_zone* zone = nullptr;
};

// Started once a sign-in; waits 90 s, then lays out every root of the
// session once. Never fails outwardly.
boost::asio::awaitable<void> screenshot_layout_task(LayoutTaskInputs in);

}  // namespace sorvane::tracking
