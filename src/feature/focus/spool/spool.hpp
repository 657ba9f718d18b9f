#pragma once
// The per-account crash spool of closed focus segments: a 24-byte header
// binding the file to the account, then checked frames of one JSON record
// each. Segments are appended before they go to the database writer and
// acknowledged once committed; whatever a crash leaves behind is replayed at
// the next sign-in. Titles are stored sealed only.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "feature/focus/model/spool_record.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::focus {

inline constexpr std::string_view kSpoolFileName = "focus-spool.bin";
inline constexpr std::size_t kSpoolHeaderSize = 24;
inline constexpr std::size_t kFrameHeadSize = 12;
inline constexpr std::size_t kMaxFramePayload = 65'536;

using SpoolHeader = std::array<std::uint8_t, kSpoolHeaderSize>;
// "SVSPOOL1" and the 16 bytes of the user id.
SpoolHeader spool_header(const ids::Uuid& user_id);

// Length, the first 8 bytes of SHA-256 over length and payload, payload;
// none when the payload is empty or longer than the limit.
std::optional<std::string> encode_frame(std::string_view payload);

// The valid frames from `offset` on, whole, and where they end.
struct FrameScan {
  std::vector<std::string> frames;
  std::size_t end = 0;
};
FrameScan scan_frames(std::string_view bytes, std::size_t offset);

// [seconds, nanoseconds] since 1970 of a file time; none before 1970.
std::optional<SpoolTime> spool_time_of(std::uint64_t file_time);

// The frame of a record; none before 1970 or when the JSON is too long.
std::optional<std::string> encode_spool_frame(const SpoolRecord& record);

struct DecodedRecord {
  enum class Kind : std::uint8_t { record, dropped, kept };
  Kind kind = Kind::dropped;
  std::optional<SpoolRecord> record;
};
DecodedRecord decode_spool_record(std::string_view payload);

struct SpoolError {
  enum class Kind : std::uint8_t { io, foreign, already_open };
  Kind kind = Kind::io;
  std::string io_text;
  std::string display() const;
};

// The file calls of the spool, so that tests can make each one fail.
class SpoolFileOps {
 public:
  virtual ~SpoolFileOps() = default;
  virtual std::expected<int, std::error_code> open(const std::filesystem::path& path, int flags);
  virtual std::error_code write_at(int fd, std::uint64_t offset, std::string_view bytes);
  virtual std::error_code sync(int fd);
  virtual std::error_code truncate(int fd, std::uint64_t length);
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual std::expected<std::string, std::error_code> read_all(int fd);
  void close(int fd);
};
std::shared_ptr<SpoolFileOps> posix_spool_file_ops();

// A spool path open in this process; released on destruction.
class SpoolRegistration {
 public:
  explicit SpoolRegistration(std::filesystem::path path) : path_(std::move(path)) {}
  ~SpoolRegistration();
  SpoolRegistration(const SpoolRegistration&) = delete;
  SpoolRegistration& operator=(const SpoolRegistration&) = delete;

 private:
  std::filesystem::path path_;
};
std::expected<std::unique_ptr<SpoolRegistration>, SpoolError> register_open_spool(const std::filesystem::path& path);

struct OpenedSpoolFile {
  std::vector<std::string> frames;
  int fd = -1;
  std::uint64_t end = 0;
  std::uint64_t dropped_bytes = 0;
  // A foreign or damaged file that was moved aside for a fresh spool.
  std::optional<std::filesystem::path> moved_aside;
};
// Validates and trims the file; a file that is not this account's spool is
// moved aside (the two newest such copies are kept) and a fresh one starts.
std::expected<OpenedSpoolFile, SpoolError> open_spool_file(SpoolFileOps& ops, const std::filesystem::path& path,
                                                           const SpoolHeader& header,
                                                           std::chrono::system_clock::time_point now);

struct SpoolLimits {
  std::uint64_t compaction_threshold = 4096;
  std::size_t max_unacknowledged = 2048;
};

class FocusSpool {
 public:
  FocusSpool(std::unique_ptr<SpoolRegistration> registration, std::shared_ptr<SpoolFileOps> ops,
             std::filesystem::path path, const SpoolHeader& header, int fd, std::vector<std::string> kept,
             std::vector<std::pair<ids::Uuid, std::string>> replayed, std::uint64_t end, SpoolLimits limits = {});
  ~FocusSpool();
  FocusSpool(const FocusSpool&) = delete;
  FocusSpool& operator=(const FocusSpool&) = delete;

  // Blocking. True when every frame is durable in the file.
  bool append_frames(const std::vector<std::pair<ids::Uuid, std::string>>& batch);
  // Blocking. An unknown id does nothing.
  void acknowledge_segment(const ids::Uuid& id);
  // Blocking: header, kept frames and the unacknowledged ones, through the
  // temporary file.
  std::expected<void, std::error_code> rewrite();

  std::size_t unacknowledged() const { return unacknowledged_.load(); }
  std::size_t max_unacknowledged() const { return limits_.max_unacknowledged; }
  bool enabled() const;
  // Woken after every acknowledgement.
  async::Notify& acknowledged() { return acknowledged_; }
  // Whether the "kept in memory only" warning may be logged now (once a minute).
  bool warning_due(std::chrono::steady_clock::time_point now);

 private:
  std::expected<void, std::error_code> rewrite_locked();
  void publish_locked();

  std::unique_ptr<SpoolRegistration> registration_;
  std::shared_ptr<SpoolFileOps> ops_;
  std::filesystem::path path_;
  SpoolHeader header_;
  SpoolLimits limits_;

  mutable std::mutex mutex_;
  int fd_ = -1;  // -1: disabled for the rest of the session
  std::vector<std::string> kept_;
  std::map<ids::Uuid, std::uint64_t> ids_;
  std::map<std::uint64_t, std::string> frames_;
  std::uint64_t base_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t next_sequence_ = 0;

  std::atomic<std::size_t> unacknowledged_{0};
  async::Notify acknowledged_;
  std::mutex warning_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

// The sealed title as the spool stores it, and back; none when the text
// is not valid base64.
StoredTitle stored_title_of(const EncryptedPayload& sealed);
std::optional<EncryptedPayload> payload_of(const StoredTitle& stored);

// The data-key versions the spool's frames need, each once, in order of
// first appearance; empty for a missing, short or foreign file. Blocking.
std::expected<std::vector<std::int32_t>, std::error_code> list_spool_dek_versions(SpoolFileOps& ops,
                                                                                 const std::filesystem::path& path,
                                                                                 const SpoolHeader& header);

struct ReplayedSegment {
  SpoolRecord record;
  std::string title;  // opened
};
struct SpoolReplay {
  std::shared_ptr<FocusSpool> spool;  // none: this session records without one
  std::vector<ReplayedSegment> segments;  // handed on only with a spool
  std::size_t dropped = 0;
  std::size_t kept = 0;
};
// The sign-in replay: open, validate, decode and open every frame, then the
// session's spool (rewritten at once when frames were dropped or kept). File
// work runs on `blocking`.
boost::asio::awaitable<SpoolReplay> replay_focus_spool(std::shared_ptr<SpoolFileOps> ops, std::filesystem::path path,
                                                       SpoolHeader header, SpoolTitleCipher& cipher,
                                                       std::chrono::system_clock::time_point now,
                                                       async::BlockingPool blocking, SpoolLimits limits = {});

}  // namespace sorvane::focus
