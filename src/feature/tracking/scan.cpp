#include "feature/tracking/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "kernel/logging/log.hpp"
#include "kernel/result/try.hpp"

namespace sorvane::tracking {
namespace fs = std::filesystem;

namespace {

Error err(std::string_view code, std::string_view message) { return {std::string(code), std::string(message), {}}; }
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Each name of a folder, or the failure to read on; `open_failed` keeps errno.
struct Dir {
  DIR* dir;
  int open_errno = 0;
  explicit Dir(const fs::path& p) : dir(::opendir(p.c_str())) { open_errno = dir ? 0 : errno; }
  ~Dir() {
    if (dir) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::expected<std::optional<std::string>, std::string> next() {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) {
        if (errno) return std::unexpected(errno_text());
        return std::nullopt;
      }
      std::string_view n = e->d_name;
      if (n != "." && n != "..") return std::string(n);
    }
  }
};

ScreenshotEntryKind unknown_kind(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ScreenshotEntryKind::link;
  if (S_ISDIR(st.st_mode)) return ScreenshotEntryKind::directory;
  return ScreenshotEntryKind::other_file;
}

Result<ScreenshotScanEntry> entry_of(fs::path relative, const struct stat& st, ScreenshotEntryKind kind) {
  if (st.st_mtim.tv_sec < 0) return std::unexpected(storage_error("截图目录项修改时间早于 UNIX epoch", "before epoch"));
  const unsigned __int128 ns =
      static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  return ScreenshotScanEntry{std::move(relative), ns, static_cast<std::uint64_t>(st.st_size), kind};
}

// Component by component, each by its bytes; a prefix first.
bool path_less(const ScreenshotScanEntry& a, const ScreenshotScanEntry& b) {
  return std::ranges::lexicographical_compare(a.relative_path, b.relative_path,
                                              [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

std::optional<ScreenshotEntryKind> screenshot_kind(std::string_view name) {
  auto parsed = parse_screenshot_file_name(name);
  if (!parsed) return std::nullopt;
  return parsed->second == ScreenshotFileKind::thumbnail ? ScreenshotEntryKind::thumbnail : ScreenshotEntryKind::image;
}

}  // namespace

Result<ScreenshotScan> scan_screenshot_root(const ManagedRoot& root) {
  SORVANE_TRY(reverify_screenshot_root(root));
  Dir top(root.path);
  if (!top.dir) return std::unexpected(storage_error("读取截图目录失败", std::error_code(top.open_errno, std::generic_category()).message()));
  ScreenshotScan scan;
  auto add = [&](Result<ScreenshotScanEntry> e) -> Result<void> {
    auto entry = SORVANE_TRY(std::move(e));
    if (entry.kind == ScreenshotEntryKind::image || entry.kind == ScreenshotEntryKind::thumbnail) {
      scan.total_bytes = saturating_add(scan.total_bytes, entry.size);
      scan.files.push_back(std::move(entry));
    } else {
      scan.unknown_entries.push_back(std::move(entry));
    }
    return {};
  };
  for (;;) {
    auto name = top.next();
    if (!name) return std::unexpected(storage_error("读取截图目录项失败", name.error()));
    if (!*name) break;
    const std::string& n = **name;
    if (n == kMarkerName) continue;
    struct stat st{};
    if (::lstat((root.path / n).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(storage_error("读取截图目录项元数据失败", errno_text()));
    }
    if (!S_ISDIR(st.st_mode) || !is_date_folder_name(n)) {
      SORVANE_TRY(add(entry_of(n, st, unknown_kind(st))));
      continue;
    }
    Dir day(root.path / n);
    if (!day.dir) {
      if (day.open_errno == ENOENT) continue;
      return std::unexpected(storage_error("读取截图日期目录失败", std::error_code(day.open_errno, std::generic_category()).message()));
    }
    for (;;) {
      auto inner = day.next();
      if (!inner) return std::unexpected(storage_error("读取截图文件失败", inner.error()));
      if (!*inner) break;
      const fs::path relative = fs::path(n) / **inner;
      struct stat fst{};
      if (::lstat((root.path / relative).c_str(), &fst) != 0) {
        if (errno == ENOENT) continue;
        return std::unexpected(storage_error("读取截图文件元数据失败", errno_text()));
      }
      auto kind = S_ISREG(fst.st_mode) ? screenshot_kind(**inner) : std::nullopt;
      SORVANE_TRY(add(entry_of(relative, fst, kind ? *kind : unknown_kind(fst))));
    }
  }
  std::ranges::stable_sort(scan.files, path_less);
  std::ranges::stable_sort(scan.unknown_entries, path_less);
  return scan;
}

bool scan_entries_equal(const std::vector<ScreenshotScanEntry>& a, const std::vector<ScreenshotScanEntry>& b) {
  return std::ranges::equal(a, b, [](const ScreenshotScanEntry& x, const ScreenshotScanEntry& y) {
    return same_path(x.relative_path, y.relative_path) && x.modified_ns == y.modified_ns && x.size == y.size &&
           x.kind == y.kind;
  });
}

Result<void> recheck_planned_screenshot(const fs::path& file, const ScreenshotScanEntry& planned) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return std::unexpected(storage_error("清理前复核截图文件失败", errno_text()));
  auto fresh = SORVANE_TRY(entry_of(planned.relative_path, st, planned.kind));
  if (!file.has_filename()) return std::unexpected(err("unsafe_screenshot_entry", "截图文件名缺失，已停止操作"));
  const bool same = S_ISREG(st.st_mode) && screenshot_kind(file.filename().native()) == planned.kind &&
                    fresh.size == planned.size && fresh.modified_ns == planned.modified_ns;
  if (!same) return std::unexpected(err("screenshot_plan_changed", "截图文件在确认后发生变化，已停止清理"));
  return {};
}

Result<ResolvedScreenshotFile> resolve_planned_screenshot(const ManagedRoot& root, const ScreenshotScanEntry& entry) {
  std::vector<std::string> parts;
  for (const fs::path& p : entry.relative_path) parts.push_back(p.native());
  auto plain = [](const std::string& s) { return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos; };
  if (parts.empty() || !plain(parts[0]) || !is_date_folder_name(parts[0])) {
    return std::unexpected(err("unsafe_screenshot_entry", "截图清理计划包含非法日期目录，已停止操作"));
  }
  if (parts.size() < 2 || !plain(parts[1])) {
    return std::unexpected(err("unsafe_screenshot_entry", "截图清理计划包含非法文件路径，已停止操作"));
  }
  if (parts.size() > 2) return std::unexpected(err("unsafe_screenshot_entry", "截图清理计划包含多余路径层级，已停止操作"));
  auto parsed = parse_screenshot_file_name(parts[1]);
  if (!parsed) return std::unexpected(err("unsafe_screenshot_entry", "截图清理计划包含非法文件名，已停止操作"));
  SORVANE_TRY(check_date_directory(root, parts[0]));
  ResolvedScreenshotFile r{root.path / parts[0] / parts[1], parts[0], entry, parsed->first,
                           parsed->second == ScreenshotFileKind::thumbnail};
  SORVANE_TRY(recheck_planned_screenshot(r.file_path, entry));
  return r;
}

static Result<void> remove_resolved(const ManagedRoot& root, const std::vector<ResolvedScreenshotFile>& files,
                             DeletedScreenshots& out);

Result<DeletedScreenshots> delete_planned_screenshots(const ManagedRoot& root, const ScreenshotScan& scan) {
  SORVANE_TRY(reverify_screenshot_root(root));
  std::vector<ResolvedScreenshotFile> files;
  for (const ScreenshotScanEntry& e : scan.files) files.push_back(SORVANE_TRY(resolve_planned_screenshot(root, e)));
  std::ranges::stable_sort(files, [](const ResolvedScreenshotFile& a, const ResolvedScreenshotFile& b) {
    return std::tuple(a.date_folder, a.taken_at_ms, !a.is_thumbnail) <
           std::tuple(b.date_folder, b.taken_at_ms, !b.is_thumbnail);
  });
  DeletedScreenshots out;
  auto removal = remove_resolved(root, files, out);
  // The answer is the error alone; the log keeps what is already gone.
  if (!removal && out.deleted_files > 0) {
    SLOG_WARN("src/feature/tracking/scan", "截图清理中途失败，已删除的文件不会恢复", {"deleted_files", out.deleted_files},
              {"code", removal.error().code});
  }
  SORVANE_TRY(std::move(removal));
  return out;
}

static Result<void> remove_resolved(const ManagedRoot& root, const std::vector<ResolvedScreenshotFile>& files,
                             DeletedScreenshots& out) {
  std::vector<std::string> folders;
  for (const ResolvedScreenshotFile& f : files) {
    SORVANE_TRY(check_date_directory(root, f.date_folder));
    SORVANE_TRY(recheck_planned_screenshot(f.file_path, f.planned));
    if (::unlink(f.file_path.c_str()) != 0) {
      return std::unexpected(storage_error("删除已确认的截图文件失败", errno_text()));
    }
    out.freed_bytes = saturating_add(out.freed_bytes, f.planned.size);
    out.deleted_files = saturating_add(out.deleted_files, 1);
    if (std::ranges::find(folders, f.date_folder) == folders.end()) folders.push_back(f.date_folder);
  }
  for (const std::string& folder : folders) {
    const fs::path dir = root.path / folder;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(storage_error("复核截图日期目录失败", errno_text()));
    }
    if (!S_ISDIR(st.st_mode)) continue;
    SORVANE_TRY(check_date_directory(root, folder));
    Dir listing(dir);
    if (!listing.dir) return std::unexpected(storage_error("检查截图日期目录失败", std::error_code(listing.open_errno, std::generic_category()).message()));
    auto first = listing.next();
    if (first && !*first && ::rmdir(dir.c_str()) != 0) {
      return std::unexpected(storage_error("移除空截图日期目录失败", errno_text()));
    }
  }
  return {};
}

}  // namespace sorvane::tracking
