#include "kernel/logging/log_files.hpp"

#include "kernel/fs/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace sorvane::logging {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBufferLimit = 64 * 1024;
// Log lines name the user's work; only the user reads them.
constexpr unsigned kLogFileMode = 0600;

void append_2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string log_file_name(std::chrono::sys_days day) {
  std::chrono::year_month_day ymd{day};
  std::string name(kLogFilePrefix);
  name.push_back('.');
  int year = static_cast<int>(ymd.year());
  auto y = std::to_string(year < 0 ? -year : year);
  if (year < 0) name.push_back('-');
  name.append(y.size() < 4 ? 4 - y.size() : 0, '0');
  name += y;
  name.push_back('-');
  append_2(name, static_cast<unsigned>(ymd.month()));
  name.push_back('-');
  append_2(name, static_cast<unsigned>(ymd.day()));
  return name;
}

void prune_log_folder(const fs::path& folder, std::uintmax_t limit) {
  struct Entry {
    std::string name;
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (name.size() < kLogFilePrefix.size() || !name.starts_with(kLogFilePrefix)) continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    entries.push_back({std::move(name), it->path(), size});
    total += size;
  }
  if (ec || total <= limit) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) {
    if (total <= limit) break;
    std::error_code remove_ec;
    if (fs::remove(e.path, remove_ec) && !remove_ec) total -= std::min(total, e.size);
  }
}

std::expected<std::unique_ptr<DailyLogFiles>, std::string> DailyLogFiles::create(
    const fs::path& folder, std::chrono::sys_days today) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::unique_ptr<DailyLogFiles> files(new DailyLogFiles(folder));
  std::string error;
  if (!files->open(today, &error)) return std::unexpected(std::move(error));
  return files;
}

DailyLogFiles::~DailyLogFiles() {
  flush();
  close();
}

bool DailyLogFiles::open(std::chrono::sys_days day, std::string* error) {
  close();
  day_ = day;
  const fs::path path = folder_ / log_file_name(day);
  // Never waits on a FIFO put in the file's place: it is refused.
  auto opened = sorvane::fs::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, kLogFileMode);
  if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
    // The folder went away while we ran; make it again once.
    std::error_code ec;
    fs::create_directories(folder_, ec);
    opened = sorvane::fs::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, kLogFileMode);
  }
  if (!opened) {
    if (error) *error = opened.error().message();
    return false;
  }
  fd_ = *opened;
  // A file an earlier version made readable to others becomes private.
  ::fchmod(fd_, kLogFileMode);
  return true;
}

void DailyLogFiles::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DailyLogFiles::write(std::string_view line, std::chrono::sys_days day) {
  if (day > day_ || fd_ < 0) {
    flush();
    // A file that cannot be opened loses its lines; the next line tries again.
    if (!open(std::max(day, day_), nullptr)) return;
  }
  buffer_.append(line);
  if (buffer_.size() >= kBufferLimit) flush();
}

void DailyLogFiles::flush() {
  std::size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace sorvane::logging
