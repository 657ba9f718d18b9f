#include "feature/focus/engine/display.hpp"

#include <limits>

#include "feature/focus/model/time_texts.hpp"

namespace sorvane::focus {

namespace {

constexpr auto kFresh = std::chrono::milliseconds(2000);
constexpr auto kSignalEvery = std::chrono::seconds(1);
constexpr std::uint64_t kTicksPerMs = 10'000;

std::int64_t unix_ms(FileTime t) {
  return (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kUnixEpochFileTime)) / 10'000;
}
FileTime file_time_of(async::Clock::WallTime w) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) +
                               std::chrono::duration_cast<Ticks>(w.time_since_epoch()).count());
}
std::uint64_t ms_between(FileTime from, FileTime to) { return to > from ? (to - from) / kTicksPerMs : 0; }

std::string_view kind_text(UnverifiedKind k) {
  switch (k) {
    case UnverifiedKind::step_failed: return "step_failed";
    case UnverifiedKind::clock_rollback: return "clock_rollback";
    case UnverifiedKind::no_open_segment: return "no_open_segment";
    case UnverifiedKind::tracker_stopped: return "tracker_stopped";
  }
  return "tracker_stopped";
}

}  // namespace

std::string_view status_text(FocusStatus s) {
  switch (s) {
    case FocusStatus::focusing: return "focusing";
    case FocusStatus::idle: return "idle";
    case FocusStatus::afk: return "afk";
    case FocusStatus::unknown: return "unknown";
  }
  return "unknown";
}

FocusDisplay::FocusDisplay(ids::Uuid user_id, ids::Uuid session_id, std::int32_t utc_offset_minutes,
                           std::uint64_t auth_epoch, async::Clock& clock)
    : user_id_(user_id),
      session_id_(session_id),
      namespace_(ids::new_uuid_v7()),
      offset_(utc_offset_minutes),
      epoch_(auth_epoch),
      clock_(clock) {
  cell_.business_date = business_date_at(file_time_of(clock.wall_now()), offset_, 0);
}

void FocusDisplay::attach_signal(async::Sender<DisplaySignal> sender) {
  std::lock_guard lock(signal_mutex_);
  signal_ = std::move(sender);
}

void FocusDisplay::write(Cell cell, bool changed) {
  cell.sequence = ++sequence_;
  if (changed) {
    std::uint64_t r = revision_.load();
    if (r != std::numeric_limits<std::uint64_t>::max()) r = ++revision_;
    cell.revision = r;
  }
  const FileTime sample = cell.sample_time;
  std::uint64_t revision = 0;
  {
    std::unique_lock lock(mutex_);
    if (!changed) cell.revision = cell_.revision;
    revision = cell.revision;
    cell_ = std::move(cell);
  }
  std::unique_lock lock(signal_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !signal_) return;
  const auto now = clock_.now();
  if (!changed && last_signal_ && now - *last_signal_ < kSignalEvery) return;
  DisplaySignal payload{session_id_.to_string(), revision, unix_ms(sample) + 2000};
  if (signal_->try_send(std::move(payload))) last_signal_ = now;
}

void FocusDisplay::publish(FocusStatus status, const std::string& bundle_id, const std::string& display_name,
                           std::uint64_t elapsed_ms, FileTime sample_time, bool held) {
  Cell c;
  if (status == FocusStatus::focusing && !bundle_id.empty()) c.app_id = ids::uuid_v5(namespace_, bundle_id).to_string();
  c.display_name = display_name;
  c.bundle_id = bundle_id;
  c.published_at = clock_.now();
  c.elapsed_ms = elapsed_ms;
  c.sampled = true;
  c.sample_time = sample_time;
  c.hour = day_start_hour_.load();
  c.business_date = business_date_at(sample_time, offset_, c.hour);
  c.held = held;
  c.status = status;
  bool changed = true;
  {
    std::shared_lock lock(mutex_);
    changed = !(cell_.sampled && cell_.status == status && cell_.app_id == c.app_id &&
                cell_.display_name == display_name && cell_.held == held && !cell_.failed && !cell_.mark &&
                cell_.business_date == c.business_date && cell_.hour == c.hour);
  }
  write(std::move(c), changed);
}

void FocusDisplay::mark_unverified(UnverifiedKind kind, FileTime at) {
  Cell c;
  c.published_at = clock_.now();
  c.sampled = true;
  c.sample_time = at;
  c.hour = day_start_hour_.load();
  c.business_date = business_date_at(at, offset_, c.hour);
  c.failed = true;
  c.status = FocusStatus::unknown;
  c.mark = kind;
  bool changed = true;
  {
    std::shared_lock lock(mutex_);
    changed = !(cell_.sampled && cell_.failed && cell_.mark == kind);
  }
  write(std::move(c), changed);
}

std::optional<FocusDisplayState> FocusDisplay::current_state(const ids::Uuid& expected_user, bool session_ending) const {
  if (session_ending || expected_user != user_id_) return std::nullopt;
  const auto now = clock_.now();
  const FileTime wall = file_time_of(clock_.wall_now());
  Cell c;
  {
    std::shared_lock lock(mutex_);
    c = cell_;
  }
  std::optional<std::chrono::nanoseconds> age;
  if (c.published_at && c.sampled && c.sample_time <= wall)
    age = std::max<std::chrono::nanoseconds>(now - *c.published_at,
                                             std::chrono::nanoseconds((wall - c.sample_time) * 100));
  const Date today = business_date_at(wall, offset_, day_start_hour_.load());
  std::optional<std::string> reason;
  if (writer_closed_.load()) reason = "tracker_stopped";
  else if (!c.sampled) reason = "no_sample";
  else if (c.failed) reason = std::string(kind_text(c.mark.value_or(UnverifiedKind::tracker_stopped)));
  else if (!age || *age > kFresh) reason = "sample_stale";
  else if (c.business_date != today) reason = "day_changed";

  FocusDisplayState s;
  s.user_id = user_id_.to_string();
  s.session_id = session_id_.to_string();
  s.auth_epoch = epoch_;
  s.sequence = c.sequence;
  s.revision = c.revision;
  s.business_date = format_date(today);
  s.tracking_active = !reason;
  if (!reason) s.status = std::string(status_text(c.status));
  s.unverified_reason = reason;
  if (!reason && c.status == FocusStatus::focusing) {
    s.app_id = c.app_id;
    s.display_name = c.display_name;
    s.elapsed_ms = c.elapsed_ms;
    s.held = c.held;
  }
  if (!reason && !s.held && age) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kFresh - *age).count();
    s.valid_for_ms = left > 0 ? static_cast<std::uint64_t>(left) : 0;
  }
  if (c.sampled) s.sampled_at_ms = unix_ms(c.sample_time);
  if (age) s.last_sample_age_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*age).count());
  return s;
}

// ---- Day tally ----

DayTally::DayTally(const DaySeedValue& seed)
    : offset_(seed.utc_offset_minutes), hour_(seed.day_start_hour), date_(seed.date) {
  for (const auto& [bundle, ms] : seed.totals_ms) totals_[bundle] += ms;
}

void DayTally::roll(FileTime t) {
  Date d = business_date_at(t, offset_, hour_);
  if (date_ && *date_ == d) return;
  date_ = d;
  totals_.clear();
  current_.reset();
}

void DayTally::commit(FileTime at) {
  roll(at);
  if (current_) totals_[current_->first] += ms_between(current_->second, at);
  current_.reset();
}

std::uint64_t DayTally::running(const std::string& bundle_id, FileTime since, FileTime t) {
  roll(t);
  if (!current_ || current_->first != bundle_id) {
    if (current_) totals_[current_->first] += ms_between(current_->second, t);
    current_ = std::pair{bundle_id, std::max(since, t > since ? since : t)};
  }
  return elapsed_today(bundle_id, t);
}

std::uint64_t DayTally::elapsed_today(const std::string& bundle_id, FileTime t) {
  roll(t);
  std::uint64_t total = 0;
  if (current_ && current_->first == bundle_id && t >= current_->second) total = ms_between(current_->second, t);
  if (auto it = totals_.find(bundle_id); it != totals_.end()) total += it->second;
  return total;
}

// ---- The feed ----

FocusDisplayFeed::FocusDisplayFeed(std::shared_ptr<FocusDisplay> display, std::optional<NameClient> names,
                                   async::Clock& clock)
    : display_(std::move(display)),
      names_(std::move(names)),
      clock_(clock),
      tally_(display_->utc_offset(), display_->day_start_hour()) {}

void FocusDisplayFeed::opened(const OpenedSegment&) { remembered_ = FocusStatus::idle; }

void FocusDisplayFeed::adopt_day(const DaySeedValue& seed) {
  display_->set_day_start_hour(seed.day_start_hour);
  tally_ = DayTally(seed);
}

void FocusDisplayFeed::unverified(std::string_view kind) {
  UnverifiedKind k = kind == "step_failed" ? UnverifiedKind::step_failed : UnverifiedKind::tracker_stopped;
  display_->mark_unverified(k, file_time_of(clock_.wall_now()));
}

void FocusDisplayFeed::publish_status(FocusStatus s, FileTime t) {
  remembered_ = s;
  if (held_) {
    display_->publish(FocusStatus::focusing, held_->first, held_->second, tally_.elapsed_today(held_->first, t), t, true);
  } else {
    display_->publish(s, {}, {}, 0, t, false);
  }
}

void FocusDisplayFeed::update(const TimeAccountant& accountant, FileTime t) {
  switch (accountant.state()) {
    case AccountantState::waiting_for_clock:
      display_->mark_unverified(UnverifiedKind::clock_rollback, t);
      return;
    case AccountantState::idle:
      publish_status(FocusStatus::afk, t);
      return;
    case AccountantState::active: break;
  }
  const auto& open = accountant.open_segment();
  if (!open) {
    publish_status(accountant.has_candidate() ? remembered_ : FocusStatus::idle, t);
    return;
  }
  NameRecordPtr record = names_ ? names_->display_record(open->process_id) : nullptr;
  if (record) {
    const auto leaving = accountant.leaving_since();
    const FileTime upto = leaving ? *leaving : t;
    const std::string& bundle = record->names.identity_key;
    const std::uint64_t elapsed = tally_.running(bundle, open->started_at, upto);
    display_->publish(FocusStatus::focusing, bundle, record->names.display_name, elapsed, t, leaving.has_value());
    held_ = std::pair{bundle, record->names.display_name};
    return;
  }
  if (held_) {
    display_->publish(FocusStatus::focusing, held_->first, held_->second, tally_.elapsed_today(held_->first, t), t, true);
    return;
  }
  display_->publish(FocusStatus::idle, {}, {}, 0, t, false);
}

}  // namespace sorvane::focus
