#pragma once
// The document a painting program has open when its window title does not
// name it: read from the program's own records of open documents, always
// from a private copy in a folder only we can enter, never written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/focus/engine/policy.hpp"
#include "feature/focus/tracker/names.hpp"

namespace sorvane::focus {

enum class PaintApp : std::uint8_t { UdmPaint, ClipStudio };
std::string_view paint_app_name(PaintApp app);

std::optional<PaintApp> paint_app_of(std::string_view identity, std::string_view display_name, std::string_view title);

// Whether the records are read for this segment: a painting program whose
// titles are recorded, whose document names are not switched off, and whose
// segment ended at most 180 s before `now` (file times).
std::optional<PaintApp> paint_records_gate(const NameRecord& identity, const SegmentAttribution& attribution,
                                           std::string_view title, FileTime ended_at, FileTime now);

std::vector<std::filesystem::path> paint_base_folders(PaintApp app, const std::optional<std::filesystem::path>& documents,
                                                      const std::optional<std::filesystem::path>& roaming);

struct FileStamp {
  std::uint64_t write_time = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
struct PaintDatabases {
  std::filesystem::path documents;
  FileStamp documents_stamp;
  std::optional<std::filesystem::path> recent;
  std::optional<FileStamp> recent_stamp;
};
// Blocking.
std::optional<PaintDatabases> locate_paint_databases(PaintApp app, const std::vector<std::filesystem::path>& bases);

inline constexpr std::string_view kRecordsCopyPrefix = "sorvane-app-records-";

// One attempt: the database copied into a fresh private folder under
// `temp_root`, queried, and the folder removed. Blocking. The rows' single
// column as text; none on any failure.
std::optional<std::vector<std::string>> query_database_copy_once(const std::filesystem::path& database,
                                                                 std::string_view sql,
                                                                 const std::filesystem::path& temp_root);

// Removes our copy folders under `temp_root` last written more than an hour
// before `now`: left by a run that ended mid-copy. Blocking.
void remove_stale_records_copies(const std::filesystem::path& temp_root, std::filesystem::file_time_type now);

std::optional<std::string> file_name_of_path(std::string_view path);
std::optional<std::string> choose_paint_document(const std::vector<std::string>& paths,
                                                 const std::optional<std::string>& recent);

bool is_shell_window_class(std::string_view class_name);

}  // namespace sorvane::focus

#include <boost/asio/awaitable.hpp>

#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus {

// The records reader of one session's drafts: the known folders, where its
// copies go, and the last reading, reused while the databases' stamps and
// the edition stay the same.
class PaintRecordsReader {
 public:
  struct Folders {
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> roaming;
    std::filesystem::path temp_root;
  };
  PaintRecordsReader(Folders folders, async::Clock& clock, async::BlockingPool blocking);

  // Removes our leftover copies; run as the prepare stage starts.
  boost::asio::awaitable<void> clean_up();
  boost::asio::awaitable<std::optional<std::string>> document(PaintApp app);
  // Tests: how many copies were queried.
  int copies_read() const { return copies_read_; }

 private:
  struct Cache {
    FileStamp documents_stamp;
    std::optional<FileStamp> recent_stamp;
    PaintApp app;
    std::vector<std::string> paths;
    std::optional<std::string> recent_path;
  };
  boost::asio::awaitable<std::optional<std::vector<std::string>>> query(std::filesystem::path db, std::string sql);

  Folders folders_;
  async::Clock& clock_;
  async::BlockingPool blocking_;
  std::optional<Cache> cache_;
  int copies_read_ = 0;
};

}  // namespace sorvane::focus
