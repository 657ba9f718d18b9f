#include "feature/tracking/lookup.hpp"

#include <date/date.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "feature/tracking/layout.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::tracking {
namespace fs = std::filesystem;

namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }
Error sys(std::string_view context) {
  return storage_error(context, std::error_code(errno, std::generic_category()).message());
}

constexpr std::int64_t kMaxCalendarMs = 253402300799999;

std::int64_t clamp_instant(std::int64_t ms) { return ms < 0 || ms > kMaxCalendarMs ? 0 : ms; }

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

date::sys_days day_of(std::int64_t ms) {
  return date::floor<date::days>(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(clamp_instant(ms))));
}

// Runs `one` over every root of the binding's storage: the current root's
// error ends it, a previous root's is logged.
Result<void> across_roots(const TrackingSettingsStateImpl& state, const focus_pipeline::ScreenshotStorageLease& binding,
                          const std::function<Result<bool>(const ManagedRoot&)>& one) {
  Result<void> out;
  state.read_storage([&](const ScreenshotStorageState& s) {
    const auto& b = binding.root;
    if (!s.current_root || s.current_root->path != b.path ||
        !same_path(s.current_root->canonical_path, b.canonical_path) || s.current_root->root_id != b.marker_identity ||
        session_key_of(s.current_root->user_id) != binding.session_key) {
      out = std::unexpected(err("session_changed", kSessionChangedText));
      return;
    }
    for (std::size_t i = 0; i < s.roots.size(); ++i) {
      auto r = one(s.roots[i]);
      if (r && *r) return;
      if (r) continue;
      if (i == 0) {
        out = std::unexpected(r.error());
        return;
      }
      SLOG_WARN("src/feature/tracking/lookup", "previous screenshot root is unavailable; continuing replay",
                {"code", r.error().code}, {"root", s.roots[i].path.string()});
    }
  });
  return out;
}

}  // namespace

std::vector<std::string> screenshot_date_window(std::int64_t from_ms, std::int64_t to_ms) {
  const date::sys_days first = from_ms < 0 ? day_of(0) : day_of(add_sat(from_ms, -43'200'000));
  const date::sys_days last = day_of(add_sat(add_sat(std::max(to_ms, add_sat(from_ms, 1)), -1), 50'400'000));
  std::vector<std::string> out;
  for (date::sys_days d = first; d <= last; d += date::days(1)) {
    std::string text = date::format("%Y-%m-%d", d);
    if (text.size() == 10) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> screenshot_dates_for_instant(std::int64_t ms, const date::time_zone* zone) {
  if (ms < 0) return {};
  auto local = local_date_text(static_cast<std::uint64_t>(ms), zone);
  auto utc = utc_date_text(static_cast<std::uint64_t>(ms));
  if (!local || !utc) return {};
  std::vector<std::string> out{*local, *utc};
  for (std::string& d : screenshot_date_window(ms, add_sat(ms, 1))) {
    if (std::ranges::find(out, d) == out.end()) out.push_back(std::move(d));
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::optional<fs::path>> resolve_screenshot_date_folder(const ManagedRoot& root, std::string_view day) {
  if (!is_date_folder_name(day)) return std::unexpected(err("invalid_argument", "date 期望格式 YYYY-MM-DD"));
  const fs::path folder = root.path / day;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(sys("读取截图日期目录失败"));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(err("unsafe_screenshot_entry", "截图日期目录不是安全的常规目录"));
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::unexpected(storage_error_from_io("解析截图日期目录失败", ec));
  if (!same_path(canonical, root.canonical_path / day)) {
    return std::unexpected(err("unsafe_screenshot_entry", "截图日期目录解析后越出截图根"));
  }
  return folder;
}

Result<std::optional<std::vector<std::uint8_t>>> read_screenshot_in_root(const ManagedRoot& root, std::int64_t ms,
                                                                         bool thumbnail, const date::time_zone* zone) {
  SORVANE_TRY(reverify_screenshot_root(root));
  std::vector<std::pair<std::string, fs::path>> folders;
  for (const std::string& day : screenshot_dates_for_instant(ms, zone)) {
    auto folder = SORVANE_TRY(resolve_screenshot_date_folder(root, day));
    if (folder) folders.emplace_back(day, std::move(*folder));
  }
  std::vector<bool> variants = thumbnail ? std::vector<bool>{true, false} : std::vector<bool>{false};
  for (const bool thumb : variants) {
    const std::string name = std::to_string(ms) + (thumb ? ".thumb.jpg" : ".jpg");
    const std::uint64_t limit = thumb ? kMaxScreenshotThumbBytes : kMaxScreenshotImageBytes;
    for (const auto& [day, folder] : folders) {
      const fs::path file = folder / name;
      struct stat before{};
      if (::lstat(file.c_str(), &before) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(sys("读取截图文件元数据失败"));
      }
      if (!S_ISREG(before.st_mode)) return std::unexpected(err("unsafe_screenshot_entry", "截图文件不是安全的常规文件"));
      auto parsed = parse_screenshot_file_name(name);
      if (!parsed || (parsed->second == ScreenshotFileKind::thumbnail) != thumb) {
        return std::unexpected(err("unsafe_screenshot_entry", "截图文件名不符合请求的图像层级"));
      }
      std::error_code ec;
      const fs::path canonical = fs::canonical(file, ec);
      if (ec) return std::unexpected(storage_error_from_io("解析截图文件失败", ec));
      if (!same_path(canonical, root.canonical_path / day / name)) {
        return std::unexpected(err("unsafe_screenshot_entry", "截图文件解析后越出截图根"));
      }
      if (static_cast<std::uint64_t>(before.st_size) > limit) {
        return std::unexpected(err("screenshot_too_large", "截图文件超过本地读取上限"));
      }
      const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::unexpected(sys("打开截图文件失败"));
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(before.st_size) + 1);
      std::size_t got = 0;
      bool failed = false;
      for (;;) {
        if (got == bytes.size()) {
          if (got > limit) break;
          bytes.resize(std::min<std::size_t>(limit + 1, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failed = true;
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      const int read_errno = errno;
      ::close(fd);
      if (failed) {
        errno = read_errno;
        return std::unexpected(sys("读取截图文件失败"));
      }
      if (got > limit) return std::unexpected(err("screenshot_too_large", "截图文件在读取期间超过本地上限"));
      bytes.resize(got);
      struct stat after{};
      if (::lstat(file.c_str(), &after) != 0) return std::unexpected(sys("读取后复核截图文件失败"));
      const fs::path again = fs::canonical(file, ec);
      if (ec) return std::unexpected(storage_error_from_io("读取后解析截图文件失败", ec));
      const bool same = S_ISREG(after.st_mode) && after.st_size == before.st_size &&
                        after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                        after.st_ino == before.st_ino && again == canonical;
      if (!same) return std::unexpected(err("screenshot_plan_changed", "截图文件在读取期间发生变化，已丢弃结果"));
      return bytes;
    }
  }
  return std::nullopt;
}

Result<std::vector<std::uint64_t>> list_screenshots_in_root(const ManagedRoot& root, std::int64_t from_ms,
                                                            std::int64_t to_ms) {
  SORVANE_TRY(reverify_screenshot_root(root));
  std::vector<std::uint64_t> out;
  for (const std::string& day : screenshot_date_window(from_ms, to_ms)) {
    auto folder = SORVANE_TRY(resolve_screenshot_date_folder(root, day));
    if (!folder) continue;
    DIR* dir = ::opendir(folder->c_str());
    if (!dir) return std::unexpected(sys("读取截图日期目录失败"));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno) return std::unexpected(sys("读取截图目录项失败"));
        break;
      }
      auto parsed = parse_screenshot_file_name(e->d_name);
      if (!parsed || parsed->second == ScreenshotFileKind::thumbnail) continue;
      struct stat st{};
      if (::lstat((*folder / e->d_name).c_str(), &st) != 0) return std::unexpected(sys("读取截图文件元数据失败"));
      if (!S_ISREG(st.st_mode)) return std::unexpected(err("unsafe_screenshot_entry", "canonical 截图文件不是安全的常规文件"));
      const std::uint64_t t = parsed->first;
      if (from_ms >= 0 && t >= static_cast<std::uint64_t>(from_ms) && to_ms > 0 && t < static_cast<std::uint64_t>(to_ms)) {
        out.push_back(t);
      }
    }
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::optional<std::vector<std::uint8_t>>> find_screenshot_across_roots(
    const TrackingSettingsStateImpl& state, const focus_pipeline::ScreenshotStorageLease& binding, std::int64_t ms,
    bool thumbnail, const date::time_zone* zone) {
  std::optional<std::vector<std::uint8_t>> found;
  SORVANE_TRY(across_roots(state, binding, [&](const ManagedRoot& root) -> Result<bool> {
    found = SORVANE_TRY(read_screenshot_in_root(root, ms, thumbnail, zone));
    return found.has_value();
  }));
  return found;
}

Result<std::vector<std::uint64_t>> list_screenshots_across_roots(
    const TrackingSettingsStateImpl& state, const focus_pipeline::ScreenshotStorageLease& binding,
    std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<std::uint64_t> all;
  SORVANE_TRY(across_roots(state, binding, [&](const ManagedRoot& root) -> Result<bool> {
    auto some = SORVANE_TRY(list_screenshots_in_root(root, from_ms, to_ms));
    all.insert(all.end(), some.begin(), some.end());
    return false;
  }));
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace sorvane::tracking
