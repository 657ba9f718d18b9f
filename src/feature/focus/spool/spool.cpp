#include "feature/focus/spool/spool.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "kernel/json/codec.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::spool";
constexpr std::string_view kMagic = "SVSPOOL1";
constexpr std::string_view kDamagedInfix = ".damaged-";
constexpr std::size_t kDamagedKept = 2;

std::error_code last_error() { return {errno, std::system_category()}; }

std::array<std::uint8_t, 8> check_of(std::string_view length_bytes, std::string_view payload) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, length_bytes.data(), length_bytes.size());
  EVP_DigestUpdate(ctx, payload.data(), payload.size());
  EVP_DigestFinal_ex(ctx, digest.data(), &size);
  EVP_MD_CTX_free(ctx);
  std::array<std::uint8_t, 8> out{};
  std::copy_n(digest.begin(), 8, out.begin());
  return out;
}

std::uint32_t read_u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

std::string_view header_view(const SpoolHeader& h) {
  return {reinterpret_cast<const char*>(h.data()), h.size()};
}

std::filesystem::path temp_path(const std::filesystem::path& path) {
  auto p = path;
  p.replace_extension("bin.tmp");
  return p;
}

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::filesystem::path>& registry() {
  static std::vector<std::filesystem::path> paths;
  return paths;
}

// "20261218T023000Z"
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Keeps the newest moved-aside copies; the stamps sort by time.
void prune_moved_aside(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string prefix = path.filename().string() + std::string(kDamagedInfix);
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  while (found.size() > kDamagedKept) {
    std::filesystem::remove(found.front(), ec);
    found.erase(found.begin());
  }
}

SpoolError io_error(std::error_code ec) { return {SpoolError::Kind::io, ec.message()}; }

}  // namespace

SpoolHeader spool_header(const ids::Uuid& user_id) {
  SpoolHeader h{};
  std::copy(kMagic.begin(), kMagic.end(), h.begin());
  std::copy(user_id.bytes().begin(), user_id.bytes().end(), h.begin() + kMagic.size());
  return h;
}

std::optional<std::string> encode_frame(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxFramePayload) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(kFrameHeadSize + payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  auto check = check_of(std::string_view(out).substr(0, 4), payload);
  out.append(reinterpret_cast<const char*>(check.data()), check.size());
  out.append(payload);
  return out;
}

FrameScan scan_frames(std::string_view bytes, std::size_t offset) {
  FrameScan scan;
  std::size_t at = offset;
  while (bytes.size() - at >= kFrameHeadSize) {
    const std::uint32_t n = read_u32(bytes, at);
    if (n == 0 || n > kMaxFramePayload || bytes.size() - at - kFrameHeadSize < n) break;
    const std::string_view payload = bytes.substr(at + kFrameHeadSize, n);
    const auto check = check_of(bytes.substr(at, 4), payload);
    if (std::memcmp(check.data(), bytes.data() + at + 4, 8) != 0) break;
    scan.frames.emplace_back(bytes.substr(at, kFrameHeadSize + n));
    at += kFrameHeadSize + n;
  }
  scan.end = at;
  return scan;
}

std::optional<SpoolTime> spool_time_of(std::uint64_t file_time) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  if (file_time < kEpoch) return std::nullopt;
  const std::uint64_t t = file_time - kEpoch;
  return SpoolTime{t / 10'000'000, static_cast<std::uint32_t>(t % 10'000'000) * 100};
}

std::optional<std::string> encode_spool_frame(const SpoolRecord& record) {
  return encode_frame(json::encode(record));
}

DecodedRecord decode_spool_record(std::string_view payload) {
  auto version = json::decode<SpoolVersion>(payload);
  if (!version || version->v == 0) return {};
  if (version->v >= 2) return {DecodedRecord::Kind::kept, std::nullopt};
  auto record = json::decode<SpoolRecord>(payload);
  if (!record) return {};
  return {DecodedRecord::Kind::record, std::move(*record)};
}

std::string SpoolError::display() const {
  switch (kind) {
    case Kind::io: return "focus spool: io: " + io_text;
    case Kind::foreign: return "focus spool: the file belongs to another account or is not a spool";
    case Kind::already_open: return "focus spool: already open in this process";
  }
  return {};
}

// ---- File calls ----

std::expected<int, std::error_code> SpoolFileOps::open(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

std::error_code SpoolFileOps::write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::error_code SpoolFileOps::sync(int fd) { return ::fsync(fd) == 0 ? std::error_code{} : last_error(); }

std::error_code SpoolFileOps::truncate(int fd, std::uint64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? std::error_code{} : last_error();
}

std::error_code SpoolFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

std::expected<std::string, std::error_code> SpoolFileOps::read_all(int fd) {
  std::string out;
  char buf[65536];
  for (std::uint64_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
}

void SpoolFileOps::close(int fd) {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<SpoolFileOps> posix_spool_file_ops() { return std::make_shared<SpoolFileOps>(); }

// ---- Registration ----

SpoolRegistration::~SpoolRegistration() {
  std::lock_guard lock(registry_mutex());
  auto& r = registry();
  std::erase(r, path_);
}

std::expected<std::unique_ptr<SpoolRegistration>, SpoolError> register_open_spool(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mutex());
  auto& r = registry();
  if (std::find(r.begin(), r.end(), path) != r.end()) return std::unexpected(SpoolError{SpoolError::Kind::already_open, {}});
  r.push_back(path);
  return std::make_unique<SpoolRegistration>(path);
}

// ---- Open and validate ----

namespace {

std::error_code write_fresh_header(SpoolFileOps& ops, int fd, const SpoolHeader& header) {
  if (auto ec = ops.truncate(fd, 0)) return ec;
  if (auto ec = ops.write_at(fd, 0, header_view(header))) return ec;
  return ops.sync(fd);
}

}  // namespace

std::expected<OpenedSpoolFile, SpoolError> open_spool_file(SpoolFileOps& ops, const std::filesystem::path& path,
                                                           const SpoolHeader& header,
                                                           std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec));
  std::filesystem::remove(temp_path(path), ec);

  OpenedSpoolFile out;
  auto fd = ops.open(path, O_RDWR | O_CREAT);
  if (!fd) return std::unexpected(io_error(fd.error()));
  auto bytes = ops.read_all(*fd);
  if (!bytes) {
    ops.close(*fd);
    return std::unexpected(io_error(bytes.error()));
  }
  const std::string_view expected = header_view(header);
  const bool ours = bytes->size() < kSpoolHeaderSize ? expected.starts_with(*bytes)
                                                     : std::string_view(*bytes).substr(0, kSpoolHeaderSize) == expected;
  if (!ours) {
    // Not this account's spool: keep it for inspection and start afresh.
    ops.close(*fd);
    auto aside = path;
    aside += std::string(kDamagedInfix) + utc_stamp(now);
    if (auto rc = ops.rename(path, aside)) return std::unexpected(SpoolError{SpoolError::Kind::foreign, {}});
    prune_moved_aside(path);
    SLOG_WARN(kTarget, "focus spool belonged to another account or was damaged; it was moved aside",
              {"category", "focus_spool_moved_aside"}, {"file", aside.filename().string()});
    out.moved_aside = aside;
    fd = ops.open(path, O_RDWR | O_CREAT);
    if (!fd) return std::unexpected(io_error(fd.error()));
    bytes->clear();
  }
  if (bytes->size() < kSpoolHeaderSize) {
    if (auto rc = write_fresh_header(ops, *fd, header)) {
      ops.close(*fd);
      return std::unexpected(io_error(rc));
    }
    out.fd = *fd;
    out.end = kSpoolHeaderSize;
    return out;
  }
  FrameScan scan = scan_frames(*bytes, kSpoolHeaderSize);
  if (scan.end < bytes->size()) {
    if (auto rc = ops.truncate(*fd, scan.end); rc || (rc = ops.sync(*fd))) {
      ops.close(*fd);
      return std::unexpected(io_error(rc));
    }
    out.dropped_bytes = bytes->size() - scan.end;
  }
  out.frames = std::move(scan.frames);
  out.fd = *fd;
  out.end = scan.end;
  return out;
}

// ---- The session's spool ----

FocusSpool::FocusSpool(std::unique_ptr<SpoolRegistration> registration, std::shared_ptr<SpoolFileOps> ops,
                       std::filesystem::path path, const SpoolHeader& header, int fd, std::vector<std::string> kept,
                       std::vector<std::pair<ids::Uuid, std::string>> replayed, std::uint64_t end,
                       SpoolLimits limits)
    : registration_(std::move(registration)),
      ops_(std::move(ops)),
      path_(std::move(path)),
      header_(header),
      limits_(limits),
      fd_(fd),
      kept_(std::move(kept)) {
  base_ = kSpoolHeaderSize;
  for (const auto& k : kept_) base_ += k.size();
  for (auto& [id, frame] : replayed) {
    ids_[id] = next_sequence_;
    frames_[next_sequence_++] = std::move(frame);
  }
  written_ = frames_.size();
  end_ = end;
  unacknowledged_ = frames_.size();
}

FocusSpool::~FocusSpool() { ops_->close(fd_); }

bool FocusSpool::enabled() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void FocusSpool::publish_locked() { unacknowledged_ = frames_.size(); }

bool FocusSpool::append_frames(const std::vector<std::pair<ids::Uuid, std::string>>& batch) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  std::string buffer;
  for (const auto& [id, frame] : batch) buffer += frame;
  std::error_code ec = ops_->write_at(fd_, end_, buffer);
  if (!ec) ec = ops_->sync(fd_);
  if (ec) {
    std::error_code repair = ops_->truncate(fd_, end_);
    if (!repair) repair = ops_->sync(fd_);
    if (repair) {
      ops_->close(fd_);
      fd_ = -1;
      SLOG_ERROR(kTarget, "focus spool could not be repaired after a failed write; this session continues without it",
                 {"category", "focus_spool_disabled"});
    }
    return false;
  }
  end_ += buffer.size();
  written_ += batch.size();
  for (const auto& [id, frame] : batch) {
    ids_[id] = next_sequence_;
    frames_[next_sequence_++] = frame;
  }
  if (written_ >= limits_.compaction_threshold && written_ >= 2 * frames_.size()) {
    if (auto r = rewrite_locked(); !r)
      SLOG_WARN(kTarget, "focus spool could not be compacted; it keeps growing until it empties",
                {"category", "focus_spool_compact_failed"}, {"kind", r.error().message()});
  }
  publish_locked();
  return true;
}

void FocusSpool::acknowledge_segment(const ids::Uuid& id) {
  {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(id);
    if (it != ids_.end()) {
      frames_.erase(it->second);
      ids_.erase(it);
      if (frames_.empty() && fd_ >= 0 && end_ > base_) {
        std::error_code ec = ops_->truncate(fd_, base_);
        if (!ec) ec = ops_->sync(fd_);
        if (ec) {
          SLOG_WARN(kTarget, "focus spool could not be emptied", {"category", "focus_spool_truncate_failed"},
                    {"kind", ec.message()});
        } else {
          end_ = base_;
          written_ = 0;
        }
      }
    }
    publish_locked();
  }
  acknowledged_.notify_one();
}

std::expected<void, std::error_code> FocusSpool::rewrite() {
  std::lock_guard lock(mutex_);
  return rewrite_locked();
}

std::expected<void, std::error_code> FocusSpool::rewrite_locked() {
  std::string content(header_view(header_));
  for (const auto& k : kept_) content += k;
  for (const auto& [seq, frame] : frames_) content += frame;
  const auto tmp = temp_path(path_);
  auto tfd = ops_->open(tmp, O_RDWR | O_CREAT | O_TRUNC);
  if (!tfd) return std::unexpected(tfd.error());
  std::error_code ec = ops_->write_at(*tfd, 0, content);
  if (!ec) ec = ops_->sync(*tfd);
  ops_->close(*tfd);
  if (ec) return std::unexpected(ec);

  ops_->close(fd_);
  fd_ = -1;
  std::error_code renamed = ops_->rename(tmp, path_);
  auto reopened = ops_->open(path_, O_RDWR);
  if (!reopened) {
    SLOG_ERROR(kTarget, "focus spool could not be reopened; this session continues without it",
               {"category", "focus_spool_disabled"});
    return std::unexpected(reopened.error());
  }
  fd_ = *reopened;
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(renamed);
  }
  base_ = kSpoolHeaderSize;
  for (const auto& k : kept_) base_ += k.size();
  end_ = content.size();
  written_ = frames_.size();
  return {};
}

bool FocusSpool::warning_due(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(warning_mutex_);
  if (last_warning_ && now - *last_warning_ < std::chrono::seconds(60)) return false;
  last_warning_ = now;
  return true;
}

// ---- Titles ----

StoredTitle stored_title_of(const EncryptedPayload& sealed) {
  auto text = [](const std::vector<std::uint8_t>& b) {
    std::string out;
    text::append_base64(out, b);
    return out;
  };
  return {text(sealed.ciphertext), text(sealed.nonce), sealed.dek_version};
}

std::optional<EncryptedPayload> payload_of(const StoredTitle& stored) {
  auto bytes = [](std::string_view t) -> std::optional<std::vector<std::uint8_t>> {
    if (t.size() % 4 != 0) return std::nullopt;
    while (!t.empty() && t.back() == '=') t.remove_suffix(1);
    auto d = text::decode_base64_unpadded(t, text::Base64Alphabet::standard);
    if (!d) return std::nullopt;
    return std::vector<std::uint8_t>(d->begin(), d->end());
  };
  auto c = bytes(stored.c);
  auto n = bytes(stored.n);
  if (!c || !n) return std::nullopt;
  return EncryptedPayload{std::move(*c), std::move(*n), stored.k};
}

std::expected<std::vector<std::int32_t>, std::error_code> list_spool_dek_versions(SpoolFileOps& ops,
                                                                                 const std::filesystem::path& path,
                                                                                 const SpoolHeader& header) {
  std::vector<std::int32_t> out;
  auto fd = ops.open(path, O_RDONLY);
  if (!fd) return out;
  auto bytes = ops.read_all(*fd);
  ops.close(*fd);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < kSpoolHeaderSize || std::string_view(*bytes).substr(0, kSpoolHeaderSize) != header_view(header))
    return out;
  for (const auto& frame : scan_frames(*bytes, kSpoolHeaderSize).frames) {
    auto decoded = decode_spool_record(std::string_view(frame).substr(kFrameHeadSize));
    if (decoded.kind != DecodedRecord::Kind::record || !payload_of(decoded.record->title)) continue;
    const std::int32_t k = decoded.record->title.k;
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  }
  return out;
}

// ---- Replay ----

namespace {

struct ReplayFile {
  std::unique_ptr<SpoolRegistration> registration;
  OpenedSpoolFile opened;
};

}  // namespace

boost::asio::awaitable<SpoolReplay> replay_focus_spool(std::shared_ptr<SpoolFileOps> ops, std::filesystem::path path,
                                                       SpoolHeader header, SpoolTitleCipher& cipher,
                                                       std::chrono::system_clock::time_point now,
                                                       async::BlockingPool blocking, SpoolLimits limits) {
  SpoolReplay out;
  auto unavailable = [&](const SpoolError& e) {
    SLOG_WARN(kTarget, "focus spool unavailable; this session records without it",
              {"category", "focus_spool_unavailable"}, {"error", e.display()});
    out.segments.clear();
    return std::move(out);
  };
  // The blocking work owns what it uses: a sign-out that ends this replay
  // does not wait for it.
  auto file = co_await async::run_blocking(blocking, [ops, path, header, now]() -> std::expected<ReplayFile, SpoolError> {
    auto registration = register_open_spool(path);
    if (!registration) return std::unexpected(registration.error());
    auto opened = open_spool_file(*ops, path, header, now);
    if (!opened) return std::unexpected(opened.error());
    return ReplayFile{std::move(*registration), std::move(*opened)};
  });
  if (!file) co_return unavailable(file.error());
  if (file->opened.dropped_bytes > 0)
    SLOG_WARN(kTarget, "focus spool ended in a damaged frame; it was cut off and the frames before it kept",
              {"category", "focus_spool_damaged"}, {"dropped_bytes", file->opened.dropped_bytes});

  std::vector<std::string> kept;
  std::vector<std::pair<ids::Uuid, std::string>> replayed;
  std::set<ids::Uuid> seen;
  for (auto& frame : file->opened.frames) {
    const std::string_view payload = std::string_view(frame).substr(kFrameHeadSize);
    DecodedRecord decoded = decode_spool_record(payload);
    if (decoded.kind == DecodedRecord::Kind::kept) {
      kept.push_back(std::move(frame));
      continue;
    }
    if (decoded.kind == DecodedRecord::Kind::dropped) {
      ++out.dropped;
      continue;
    }
    SpoolRecord& r = *decoded.record;
    auto sealed = payload_of(r.title);
    const bool usable = sealed && r.start.second < 1'000'000'000 && r.end.second < 1'000'000'000 &&
                        (r.name || r.exe) && !seen.contains(r.id);
    if (!usable) {
      ++out.dropped;
      continue;
    }
    TitleOpen title = co_await cipher.open_title(std::move(*sealed));
    if (title.kind == TitleOpen::Kind::KeyUnavailable) {
      kept.push_back(std::move(frame));
      continue;
    }
    if (title.kind != TitleOpen::Kind::Title) {
      ++out.dropped;
      continue;
    }
    seen.insert(r.id);
    out.segments.push_back({r, std::move(title.title)});
    replayed.emplace_back(r.id, std::move(frame));
  }
  out.kept = kept.size();
  if (out.dropped > 0 || out.kept > 0)
    SLOG_WARN(kTarget, "focus spool frames could not be replayed now", {"category", "focus_spool_frames_skipped"},
              {"dropped", out.dropped}, {"kept_for_later", out.kept});

  const bool rewrite = out.dropped > 0 || out.kept > 0;
  auto spool = co_await async::run_blocking(
      blocking, [ops, path, header, limits, rewrite, registration = std::move(file->registration), fd = file->opened.fd,
                 end = file->opened.end, kept = std::move(kept),
                 replayed = std::move(replayed)]() mutable -> std::expected<std::shared_ptr<FocusSpool>, SpoolError> {
        auto s = std::make_shared<FocusSpool>(std::move(registration), ops, path, header, fd, std::move(kept),
                                              std::move(replayed), end, limits);
        if (rewrite)
          if (auto r = s->rewrite(); !r) return std::unexpected(io_error(r.error()));
        return s;
      });
  if (!spool) co_return unavailable(spool.error());
  out.spool = std::move(*spool);
  if (!out.segments.empty())
    SLOG_INFO(kTarget, "focus spool: saving segments a previous session left unsaved",
              {"replayed", out.segments.size()});
  co_return out;
}

}  // namespace sorvane::focus
