#include "feature/tracking/layout.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "feature/focus/db/meta.hpp"
#include "kernel/async/select.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::tracking {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "src/feature/tracking/layout";

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

std::optional<std::string> date_of(date::sys_days day) {
  const date::year_month_day ymd(day);
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 0 || static_cast<int>(ymd.year()) > 9999) return std::nullopt;
  return date::format("%Y-%m-%d", ymd);
}

constexpr std::uint64_t kMaxCalendarMs = 253402300799999;  // 9999-12-31T23:59:59.999Z

// Reads the names of one folder; each name or the failure to read on.
class Listing {
 public:
  explicit Listing(const fs::path& folder) : dir_(::opendir(folder.c_str())) {}
  ~Listing() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  bool opened() const { return dir_ != nullptr; }
  // A name; none at the end; the error when an entry cannot be read.
  std::expected<std::optional<std::string>, std::string> next() {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (e == nullptr) {
        if (errno != 0) return std::unexpected(errno_text());
        return std::nullopt;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      return std::string(name);
    }
  }

 private:
  DIR* dir_;
};

}  // namespace

std::optional<std::string> utc_date_text(std::uint64_t ms) {
  if (ms > kMaxCalendarMs) return std::nullopt;
  return date_of(date::floor<date::days>(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

std::optional<std::string> local_date_text(std::uint64_t ms, const date::time_zone* zone) {
  if (ms > kMaxCalendarMs) return std::nullopt;
  if (zone == nullptr) zone = date::current_zone();
  const auto local = zone->to_local(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
  return date_of(date::sys_days(date::floor<date::days>(local).time_since_epoch()));
}

std::optional<std::string> layout_target_date(std::string_view folder, std::uint64_t taken_at_ms,
                                              std::uint64_t cutoff_ms, const date::time_zone* zone) {
  if (taken_at_ms >= cutoff_ms) return std::nullopt;
  auto local = local_date_text(taken_at_ms, zone);
  auto utc = utc_date_text(taken_at_ms);
  if (!local || !utc || folder != *utc || *utc == *local) return std::nullopt;
  return local;
}

Result<std::vector<std::string>> list_layout_date_folders(const ManagedRoot& root, const LayoutBatchConfig& config) {
  SORVANE_TRY(reverify_screenshot_root(root));
  Listing top(root.path);
  if (!top.opened()) return std::unexpected(storage_error("读取截图目录失败", errno_text()));
  std::vector<std::string> listed;
  for (;;) {
    if (config.cancel.is_cancelled()) break;
    auto name = top.next();
    if (!name) return std::unexpected(storage_error("读取截图目录项失败", name.error()));
    if (!*name) break;
    const std::string& folder = **name;
    if (!is_date_folder_name(folder) || !check_date_directory(root, folder)) continue;
    Listing inside(root.path / folder);
    bool wanted = !inside.opened();  // its batch reports the failure
    while (!wanted) {
      auto entry = inside.next();
      if (!entry) {
        wanted = true;
        break;
      }
      if (!*entry) break;
      auto parsed = parse_screenshot_file_name(**entry);
      wanted = parsed && layout_target_date(folder, parsed->first, config.cutoff_ms, config.zone).has_value();
    }
    if (wanted) listed.push_back(folder);
  }
  std::ranges::sort(listed);
  return listed;
}

LayoutMoveResult move_screenshot_to_local_date(const ManagedRoot& root, const std::string& folder,
                                               const LayoutCandidate& c) {
  const fs::path target_folder = root.path / c.local_date;
  if (::mkdir(target_folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SLOG_WARN(kLogTarget, "创建截图日期目录失败，保留原位", {"error", errno_text()});
    return LayoutMoveResult::kept;
  }
  if (!check_date_directory(root, c.local_date)) return LayoutMoveResult::kept;
  if (!check_date_directory(root, folder)) return LayoutMoveResult::stop_folder;
  const fs::path source = root.path / folder / c.file_name;
  const fs::path target = target_folder / c.file_name;
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0) return LayoutMoveResult::kept;
  // Never over an existing name, never a copy.
  if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    SLOG_WARN(kLogTarget, "截图移入本机日期目录失败，保留原位", {"error", errno_text()});
    return LayoutMoveResult::kept;
  }
  return LayoutMoveResult::moved;
}

Result<LayoutBatchOutcome> organise_date_folder_batch(const ManagedRoot& root, const std::string& folder,
                                                      const LayoutBatchConfig& config,
                                                      std::optional<LayoutCursor> resume_at) {
  SORVANE_TRY(reverify_screenshot_root(root));
  if (!check_date_directory(root, folder)) return LayoutBatchOutcome{};
  const auto started = std::chrono::steady_clock::now();
  LayoutBatchOutcome out;
  std::vector<LayoutCandidate> candidates;
  const fs::path dir = root.path / folder;
  Listing listing(dir);
  if (!listing.opened()) {
    SLOG_WARN(kLogTarget, "读取截图日期目录失败，下次登录再整理", {"error", errno_text()});
    out.failed = 1;
  } else {
    for (;;) {
      auto entry = listing.next();
      if (!entry) {
        ++out.failed;
        break;
      }
      if (!*entry) break;
      const std::string& name = **entry;
      auto parsed = parse_screenshot_file_name(name);
      if (!parsed) continue;
      auto local = layout_target_date(folder, parsed->first, config.cutoff_ms, config.zone);
      if (!local) continue;
      struct stat st{};
      if (::lstat((dir / name).c_str(), &st) != 0) {
        if (errno != ENOENT) ++out.failed;
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      candidates.push_back({name, std::move(*local), parsed->first, parsed->second == ScreenshotFileKind::thumbnail});
    }
  }
  auto key = [](const LayoutCandidate& c) { return LayoutCursor{c.taken_at_ms, c.is_thumbnail}; };
  std::ranges::stable_sort(candidates, {}, key);
  std::uint64_t handled = 0;
  for (const LayoutCandidate& c : candidates) {
    if (resume_at && key(c) < *resume_at) continue;
    const bool over = handled >= config.max_files || std::chrono::steady_clock::now() - started >= config.time_budget;
    if (config.cancel.is_cancelled() || (over && handled > 0)) {
      out.resume_at = key(c);
      return out;
    }
    const LayoutMoveResult r = move_screenshot_to_local_date(root, folder, c);
    ++handled;
    if (r == LayoutMoveResult::moved) ++out.moved;
    else ++out.failed;
    if (r == LayoutMoveResult::stop_folder) return out;
  }
  // An emptied UTC-date folder goes; one that still holds anything stays.
  if (check_date_directory(root, folder)) {
    Listing again(dir);
    if (again.opened()) {
      auto first = again.next();
      if (first && !*first) ::rmdir(dir.c_str());
    }
  }
  return out;
}

boost::asio::awaitable<Result<LayoutWindowLease>> acquire_layout_window(TrackingSettingsStateImpl& state,
                                                                        const ids::Uuid& user,
                                                                        std::uint64_t generation) {
  auto refused_clear = [] { return Error{"screenshot_clear_in_progress", std::string(kClearInProgressText), {}}; };
  auto refused_session = [] { return Error{"session_changed", std::string(kSessionChangedText), {}}; };
  if (state.clear_in_progress()) co_return std::unexpected(refused_clear());
  auto hold = std::make_shared<async::WriteGuard>(co_await state.lease_lock().write());
  // Released on every refusal when `hold` goes.
  if (state.clear_in_progress()) co_return std::unexpected(refused_clear());
  if (state.shutting_down() || state.retired() != 0) co_return std::unexpected(refused_session());
  const ScreenshotStorageState storage = state.storage();
  if (storage.generation != generation || storage.user_id != user || !storage.current_root) {
    co_return std::unexpected(refused_session());
  }
  co_return LayoutWindowLease{storage.roots, focus_pipeline::TrackingHold([hold] { hold->unlock(); })};
}

std::optional<std::uint64_t> parse_layout_cutoff(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

enum class RootEnd : std::uint8_t { complete, incomplete };

Error task_failed(const std::exception& e) { return storage_error("整理截图目录任务失败", e.what()); }

// False when the token came first.
boost::asio::awaitable<bool> pause(const LayoutTaskInputs& in, std::chrono::nanoseconds d) {
  auto r = co_await async::select(in.cancel.cancelled(), in.clock->sleep(d));
  co_return r.index() == 1 && !in.cancel.is_cancelled();
}

bool roots_contain(const std::vector<ManagedRoot>& roots, const ManagedRoot& root) {
  return std::ranges::any_of(roots, [&](const ManagedRoot& r) { return same_root(r, root); });
}

boost::asio::awaitable<Result<RootEnd>> organise_screenshot_root(const LayoutTaskInputs& in, const ManagedRoot& root,
                                                                 const LayoutBatchConfig& config) {
  std::vector<std::string> folders;
  try {
    auto listing = co_await async::select(
        in.cancel.cancelled(),
        async::run_blocking(in.blocking, [root, config] { return list_layout_date_folders(root, config); }));
    if (listing.index() == 0) co_return RootEnd::incomplete;
    folders = SORVANE_CO_TRY(std::move(std::get<1>(listing)));
  } catch (const std::exception& e) {
    co_return std::unexpected(task_failed(e));
  }
  bool complete = true;
  for (const std::string& folder : folders) {
    std::optional<LayoutCursor> cursor;
    do {
      auto window = SORVANE_CO_TRY(co_await acquire_layout_window(*in.state, in.user, in.generation));
      if (in.cancel.is_cancelled() || !roots_contain(window.roots, root)) co_return RootEnd::incomplete;
      Result<LayoutBatchOutcome> outcome = std::unexpected(Error{});
      try {
        // The hold travels with the batch and goes the moment it returns.
        outcome = co_await async::run_blocking(
            in.blocking, [root, folder, config, cursor, guard = std::make_shared<focus_pipeline::TrackingHold>(
                                                            std::move(window.guard))]() mutable {
              auto out = organise_date_folder_batch(root, folder, config, cursor);
              guard->reset();
              return out;
            });
      } catch (const std::exception& e) {
        co_return std::unexpected(task_failed(e));
      }
      const LayoutBatchOutcome done = SORVANE_CO_TRY(std::move(outcome));
      if (done.failed > 0) complete = false;
      if (!co_await pause(in, kLayoutBatchPause)) co_return RootEnd::incomplete;
      cursor = done.resume_at;
    } while (cursor);
  }
  co_return complete && !in.cancel.is_cancelled() ? RootEnd::complete : RootEnd::incomplete;
}

}  // namespace

boost::asio::awaitable<void> screenshot_layout_task(LayoutTaskInputs in) {
  if (!co_await pause(in, kLayoutStartDelay)) co_return;
  if (!in.app_data || !in.app_data()) co_return;
  const auto since_epoch = in.clock->wall_now().time_since_epoch();
  const std::uint64_t started_ms =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  std::vector<ManagedRoot> roots;
  {
    auto window = co_await acquire_layout_window(*in.state, in.user, in.generation);
    if (!window) co_return;
    roots = std::move(window->roots);
  }
  for (const ManagedRoot& root : roots) {
    if (in.cancel.is_cancelled()) co_return;
    auto done = co_await focus::db::read_focus_meta(in.pool, std::string(kLayoutDoneKey) + root.root_id);
    if (!done || *done) continue;
    auto stored = co_await focus::db::read_focus_meta(in.pool, std::string(kLayoutCutoffKey) + root.root_id);
    if (!stored) continue;
    // A stored cutoff that does not parse would block the root for good:
    // it is taken anew and written over.
    std::optional<std::uint64_t> parsed = *stored ? parse_layout_cutoff(**stored) : std::nullopt;
    const std::uint64_t cutoff = parsed.value_or(started_ms);
    if (!parsed && !co_await focus::db::upsert_focus_meta(in.pool, std::string(kLayoutCutoffKey) + root.root_id,
                                                          std::to_string(cutoff))) {
      continue;
    }
    const LayoutBatchConfig config{cutoff, kLayoutMaxFiles, in.cancel, kLayoutTimeBudget, in.zone};
    auto end = co_await organise_screenshot_root(in, root, config);
    if (!end) {
      SLOG_WARN(kLogTarget, "截图目录整理未完成，下次登录继续", {"code", end.error().code});
    } else if (*end == RootEnd::complete) {
      auto marked = co_await focus::db::upsert_focus_meta(in.pool, std::string(kLayoutDoneKey) + root.root_id, "1");
      if (!marked) SLOG_WARN(kLogTarget, "截图目录整理完成标记写入失败，下次登录重新检查", {"error", marked.error().display()});
    }
  }
}

}  // namespace sorvane::tracking
