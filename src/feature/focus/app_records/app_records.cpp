#include "feature/focus/app_records/app_records.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "feature/focus/document_axis/document_axis.hpp"
#include "feature/focus/model/title_rules.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::app_records";
constexpr std::uint64_t kGateTicks = 180ULL * 10'000'000ULL;

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text::ascii_lower(text[i]) != text::ascii_lower(prefix[i])) return false;
  return true;
}

std::string_view after_last_separator(std::string_view s) {
  auto at = s.find_last_of("|\\/");
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

// The last-write time as a file time, and the size, of a regular file.
std::optional<FileStamp> stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t ticks = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  const std::int64_t since_1601 = ticks + static_cast<std::int64_t>(kUnixEpochFileTime);
  return FileStamp{static_cast<std::uint64_t>(since_1601 < 0 ? 0 : since_1601), static_cast<std::uint64_t>(st.st_size)};
}

std::string normalised_path(std::string_view p) {
  std::string s(text::trim_unicode(p));
  std::replace(s.begin(), s.end(), '/', '\\');
  return lower_case_unicode(s);
}

}  // namespace

std::string_view paint_app_name(PaintApp app) { return app == PaintApp::UdmPaint ? "UdmPaint" : "ClipStudio"; }

std::optional<PaintApp> paint_app_of(std::string_view identity, std::string_view display_name, std::string_view title) {
  const std::string exe = text::ascii_lowercase(std::string(text::trim_unicode(after_last_separator(identity))));
  std::string_view shown = text::trim_unicode(display_name);
  if (shown.empty()) shown = text::trim_unicode(title);
  if (exe.starts_with("udmpaint")) return PaintApp::UdmPaint;
  if (shown.starts_with("优动漫")) return PaintApp::UdmPaint;
  if (exe.starts_with("clipstudiopaint")) return PaintApp::ClipStudio;
  if (starts_with_ascii_case(shown, "CLIP STUDIO PAINT")) return PaintApp::ClipStudio;
  return std::nullopt;
}

std::optional<PaintApp> paint_records_gate(const NameRecord& identity, const SegmentAttribution& attribution,
                                           std::string_view title, FileTime ended_at, FileTime now) {
  const std::string& key = identity.names.identity_key;
  auto app = paint_app_of(key, identity.names.display_name, title);
  if (!app) return std::nullopt;
  WindowTitleRule rule;
  if (attribution.title_apps) rule = {attribution.title_apps->on, attribution.title_apps->off};
  if (!window_title_allowed(rule, key)) return std::nullopt;
  DocumentAppLists lists;
  if (attribution.document_apps) lists = {attribution.document_apps->on, attribution.document_apps->off};
  if (is_document_app_disabled(lists, key)) return std::nullopt;
  if (now >= ended_at && now - ended_at > kGateTicks) return std::nullopt;
  return app;
}

std::vector<fs::path> paint_base_folders(PaintApp app, const std::optional<fs::path>& documents,
                                         const std::optional<fs::path>& roaming) {
  std::vector<fs::path> out;
  if (app == PaintApp::UdmPaint) {
    if (documents) out.push_back(*documents / "Unicorn");
  } else {
    if (roaming) out.push_back(*roaming / "CELSYSUserData" / "CELSYS");
    if (documents) out.push_back(*documents / "CELSYS");
  }
  return out;
}

std::optional<PaintDatabases> locate_paint_databases(PaintApp app, const std::vector<fs::path>& bases) {
  const std::string_view common = app == PaintApp::UdmPaint ? "UDMCommon" : "CLIPStudioCommon";
  const std::string_view prefix = app == PaintApp::UdmPaint ? "udmpaintver" : "clipstudiopaintver";
  std::optional<std::pair<fs::path, FileStamp>> best;
  std::optional<fs::path> best_base;
  for (const auto& base : bases) {
    fs::path db = base / common / "DocumentDB" / "DocumentOpen_paint.cmdb";
    auto stamp = stamp_of(db);
    if (!stamp) continue;
    if (!best || stamp->write_time >= best->second.write_time) {
      best = std::pair{db, *stamp};
      best_base = base;
    }
  }
  if (!best) return std::nullopt;
  PaintDatabases out{best->first, best->second, std::nullopt, std::nullopt};
  std::error_code ec;
  for (fs::directory_iterator it(*best_base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!text::ascii_lowercase(it->path().filename().string()).starts_with(prefix)) continue;
    fs::path recent = it->path() / "PreviousDocument" / "lastmodifiedcanvaspath";
    auto stamp = stamp_of(recent);
    if (!stamp || stamp->size == 0) continue;
    out.recent = recent;
    out.recent_stamp = stamp;
    break;
  }
  return out;
}

std::optional<std::vector<std::string>> query_database_copy_once(const fs::path& database, std::string_view sql,
                                                                 const fs::path& temp_root) {
  std::error_code ec;
  const fs::path source = fs::canonical(database, ec);
  if (ec) return std::nullopt;
  // mkdtemp makes the folder 0700 under a name nobody can take before us.
  std::string pattern = (temp_root / (std::string(kRecordsCopyPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path folder = pattern;
  auto remove_folder = [&] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (ignored)
      SLOG_WARN(kTarget, "app records copy could not be removed", {"category", "app_records_cleanup_failed"});
  };
  const fs::path copy = folder / "records.db";
  fs::copy_file(source, copy, ec);
  if (ec) {
    remove_folder();
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> rows;
  {
    auto conn = db::Connection::open({copy.string()});
    if (conn) {
      auto r = (*conn)->run_blocking([&](db::Connection& c) { return c.query_all<std::string>(sql); });
      if (r) rows = std::move(*r);
    }
  }
  remove_folder();
  return rows;
}

void remove_stale_records_copies(const fs::path& temp_root, fs::file_time_type now) {
  std::error_code ec;
  for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kRecordsCopyPrefix) || name.size() != kRecordsCopyPrefix.size() + 6) continue;
    std::error_code sub;
    if (!it->is_directory(sub) || it->is_symlink(sub)) continue;
    auto written = fs::last_write_time(it->path(), sub);
    if (sub || now - written <= std::chrono::hours(1)) continue;
    fs::remove_all(it->path(), sub);
    if (sub) SLOG_WARN(kTarget, "app records copy could not be removed", {"category", "app_records_cleanup_failed"});
  }
}

std::optional<std::string> file_name_of_path(std::string_view path) {
  std::string_view piece = text::trim_unicode(path);
  auto at = piece.find_last_of("\\/");
  if (at != std::string_view::npos) piece = piece.substr(at + 1);
  piece = text::trim_unicode(piece);
  if (piece.empty()) return std::nullopt;
  return std::string(piece);
}

std::optional<std::string> choose_paint_document(const std::vector<std::string>& paths,
                                                 const std::optional<std::string>& recent) {
  if (paths.size() == 1) return file_name_of_path(paths.front());
  if (paths.empty() || !recent) return std::nullopt;
  const std::string want = normalised_path(*recent);
  for (const auto& p : paths)
    if (normalised_path(p) == want) return file_name_of_path(text::trim_unicode(*recent));
  return std::nullopt;
}

bool is_shell_window_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 6> kShell = {"WorkerW",           "Progman",
                                                             "TaskSwitcherWnd",   "ForegroundStaging",
                                                             "MultitaskingViewFrame", "XamlExplorerHostIslandWindow"};
  return std::any_of(kShell.begin(), kShell.end(), [&](std::string_view s) {
    return s.size() == class_name.size() && starts_with_ascii_case(class_name, s);
  });
}

}  // namespace sorvane::focus

#include "kernel/async/select.hpp"

namespace sorvane::focus {

namespace {
constexpr auto kRecordsLimit = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(300);
constexpr int kCopyAttempts = 3;
}  // namespace

PaintRecordsReader::PaintRecordsReader(Folders folders, async::Clock& clock, async::BlockingPool blocking)
    : folders_(std::move(folders)), clock_(clock), blocking_(std::move(blocking)) {}

boost::asio::awaitable<void> PaintRecordsReader::clean_up() {
  auto root = folders_.temp_root;
  co_await async::run_blocking(blocking_, [root] { remove_stale_records_copies(root, fs::file_time_type::clock::now()); });
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> PaintRecordsReader::query(fs::path db, std::string sql) {
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) co_await clock_.sleep(kRetryPause);
    ++copies_read_;
    auto root = folders_.temp_root;
    auto rows = co_await async::run_blocking(blocking_, [db, sql, root] { return query_database_copy_once(db, sql, root); });
    if (rows) co_return rows;
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> PaintRecordsReader::document(PaintApp app) {
  auto bases = paint_base_folders(app, folders_.documents, folders_.roaming);
  auto located = co_await async::timeout(clock_, kRecordsLimit, async::run_blocking(blocking_, [app, bases] {
    return locate_paint_databases(app, bases);
  }));
  if (!located || !*located) co_return std::nullopt;
  const PaintDatabases& dbs = **located;
  if (cache_ && cache_->app == app && cache_->documents_stamp == dbs.documents_stamp &&
      cache_->recent_stamp == dbs.recent_stamp)
    co_return choose_paint_document(cache_->paths, cache_->recent_path);

  auto read = [this, &dbs]() -> boost::asio::awaitable<std::optional<Cache>> {
    auto paths = co_await query(dbs.documents, "SELECT Path FROM paint ORDER BY _PW_ID");
    if (!paths) co_return std::nullopt;
    std::optional<std::string> recent;
    if (dbs.recent) {
      auto rows = co_await query(
          *dbs.recent, "SELECT lastmodifiedcanvaspath FROM lastmodifiedcanvaspathcategory ORDER BY _PW_ID DESC LIMIT 1");
      if (rows && !rows->empty() && !text::trim_unicode(rows->front()).empty()) recent = rows->front();
    }
    co_return Cache{dbs.documents_stamp, dbs.recent_stamp, PaintApp{}, std::move(*paths), std::move(recent)};
  };
  auto result = co_await async::timeout(clock_, kRecordsLimit, read());
  if (!result || !*result) {
    SLOG_DEBUG(kTarget, "app records could not be read", {"category", "app_records_unreadable"},
               {"app", paint_app_name(app)});
    cache_.reset();
    co_return std::nullopt;
  }
  cache_ = std::move(**result);
  cache_->app = app;
  co_return choose_paint_document(cache_->paths, cache_->recent_path);
}

}  // namespace sorvane::focus
