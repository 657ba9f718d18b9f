#pragma once
// What the pages show of the focus right now: the application in front,
// its time today and whether the tracker can vouch for it. The tracker
// thread writes a small cell after every step; readers turn it into a state
// with its own verdict (an explicit reason instead of stale data) and how
// long it may be shown.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "feature/focus/engine/engine.hpp"
#include "feature/focus/model/calendar.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus {

enum class UnverifiedKind : std::uint8_t { step_failed, clock_rollback, no_open_segment, tracker_stopped };
std::string_view status_text(FocusStatus s);

struct DisplaySignal {
  std::string session_id;
  std::uint64_t revision = 0;
  std::int64_t expires_at_ms = 0;
  bool operator==(const DisplaySignal&) const = default;
};
constexpr auto json_form(json::Tag<DisplaySignal>) {
  return json::record<DisplaySignal>("struct DisplaySignal", json::field<&DisplaySignal::session_id>("session_id"),
                                     json::field<&DisplaySignal::revision>("revision"),
                                     json::field<&DisplaySignal::expires_at_ms>("expires_at_ms"));
}

struct FocusDisplayState {
  std::string user_id;
  std::string session_id;
  std::uint64_t auth_epoch = 0;
  std::uint64_t sequence = 0;
  std::uint64_t revision = 0;
  std::string business_date;
  std::optional<std::string> status;
  std::string app_id;
  std::string display_name;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::int64_t> sampled_at_ms;
  std::optional<std::uint64_t> last_sample_age_ms;
  bool tracking_active = false;
  std::optional<std::string> unverified_reason;
  bool held = false;
  std::uint64_t valid_for_ms = 0;
};
constexpr auto json_form(json::Tag<FocusDisplayState>) {
  using T = FocusDisplayState;
  return json::record<T>(
      "struct FocusDisplayState", json::field<&T::user_id>("user_id"), json::field<&T::session_id>("session_id"),
      json::field<&T::auth_epoch>("auth_epoch"), json::field<&T::sequence>("sequence"),
      json::field<&T::revision>("revision"), json::field<&T::business_date>("business_date"),
      json::field<&T::status>("status"), json::field<&T::app_id>("app_id"),
      json::field<&T::display_name>("display_name"), json::field<&T::elapsed_ms>("elapsed_ms"),
      json::field<&T::sampled_at_ms>("sampled_at_ms"), json::field<&T::last_sample_age_ms>("last_sample_age_ms"),
      json::field<&T::tracking_active>("tracking_active"), json::field<&T::unverified_reason>("unverified_reason"),
      json::field<&T::held>("held"), json::field<&T::valid_for_ms>("valid_for_ms"));
}

class FocusDisplay {
 public:
  FocusDisplay(ids::Uuid user_id, ids::Uuid session_id, std::int32_t utc_offset_minutes, std::uint64_t auth_epoch,
               async::Clock& clock);

  void attach_signal(async::Sender<DisplaySignal> sender);
  void set_day_start_hour(std::uint8_t hour) { day_start_hour_.store(std::min<std::uint8_t>(hour, 23)); }
  std::uint8_t day_start_hour() const { return day_start_hour_.load(); }
  std::int32_t utc_offset() const { return offset_; }

  void publish(FocusStatus status, const std::string& bundle_id, const std::string& display_name,
               std::uint64_t elapsed_ms, FileTime sample_time, bool held);
  void mark_unverified(UnverifiedKind kind, FileTime at);
  // The writer is gone: readers see "tracker_stopped".
  void close_writer() { writer_closed_.store(true); }

  // None when the session is ending or the user is another.
  std::optional<FocusDisplayState> current_state(const ids::Uuid& expected_user, bool session_ending) const;

 private:
  struct Cell {
    std::string app_id, display_name, bundle_id;
    std::optional<async::Clock::Instant> published_at;
    std::uint64_t sequence = 0, revision = 0, elapsed_ms = 0;
    bool sampled = false;
    FileTime sample_time = 0;
    Date business_date;
    bool held = false, failed = false;
    FocusStatus status = FocusStatus::idle;
    std::optional<UnverifiedKind> mark;
    std::uint8_t hour = 0;
  };
  void write(Cell cell, bool changed);

  ids::Uuid user_id_, session_id_, namespace_;
  std::int32_t offset_;
  std::uint64_t epoch_;
  async::Clock& clock_;
  std::atomic<std::uint8_t> day_start_hour_{0};
  std::atomic<std::uint64_t> sequence_{0}, revision_{0};
  std::atomic<bool> writer_closed_{false};
  mutable std::shared_mutex mutex_;
  Cell cell_;
  std::mutex signal_mutex_;
  std::optional<async::Sender<DisplaySignal>> signal_;
  std::optional<async::Clock::Instant> last_signal_;
};

// The day's per-application totals and the application running now.
class DayTally {
 public:
  DayTally(std::int32_t offset, std::uint8_t hour) : offset_(offset), hour_(hour) {}
  // Seeded with the day's totals so far.
  explicit DayTally(const DaySeedValue& seed);
  // Adds the running part up to `at` to its application's total; nothing runs after.
  void commit(FileTime at);
  // The application's time today up to `t`, running part included; makes it
  // the running application (from `since` when it was not).
  std::uint64_t running(const std::string& bundle_id, FileTime since, FileTime t);
  std::uint64_t elapsed_today(const std::string& bundle_id, FileTime t);

 private:
  void roll(FileTime t);
  std::int32_t offset_;
  std::uint8_t hour_;
  std::optional<Date> date_;
  std::optional<std::pair<std::string, FileTime>> current_;
  std::map<std::string, std::uint64_t> totals_;
};

// The engine's display side over a FocusDisplay.
class FocusDisplayFeed final : public DisplayFeed {
 public:
  FocusDisplayFeed(std::shared_ptr<FocusDisplay> display, std::optional<NameClient> names, async::Clock& clock);
  void opened(const OpenedSegment& opened) override;
  void commit_day_tally(FileTime at) override { tally_.commit(at); }
  void adopt_day(const DaySeedValue& seed) override;
  void update(const TimeAccountant& accountant, FileTime wall_time) override;
  void unverified(std::string_view kind) override;

 private:
  void publish_status(FocusStatus s, FileTime t);
  std::shared_ptr<FocusDisplay> display_;
  std::optional<NameClient> names_;
  async::Clock& clock_;
  DayTally tally_;
  FocusStatus remembered_ = FocusStatus::idle;
  std::optional<std::pair<std::string, std::string>> held_;  // bundle id, display name
};

}  // namespace sorvane::focus
