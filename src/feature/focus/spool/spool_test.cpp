#include "feature/focus/spool/spool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus {
namespace {

namespace stdfs = std::filesystem;
using sorvane::fs::testing::read_file;
using sorvane::fs::testing::write_file;

const ids::Uuid kUser = *ids::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
const ids::Uuid kOther = *ids::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + std::chrono::hours(2);

std::string header_text(const ids::Uuid& user) {
  auto h = spool_header(user);
  return {reinterpret_cast<const char*>(h.data()), h.size()};
}

// The title travels in the clear as the ciphertext; version 99 has no key
// yet; a ciphertext of "!" does not open.
class PlainCipher final : public SpoolTitleCipher {
 public:
  boost::asio::awaitable<std::optional<EncryptedPayload>> seal_title(std::string title) override {
    co_return EncryptedPayload{{title.begin(), title.end()}, {1, 2, 3}, 1};
  }
  boost::asio::awaitable<TitleOpen> open_title(EncryptedPayload p) override {
    if (p.dek_version == 99) co_return TitleOpen{TitleOpen::Kind::KeyUnavailable, {}};
    std::string text(p.ciphertext.begin(), p.ciphertext.end());
    if (text == "!") co_return TitleOpen{TitleOpen::Kind::Unreadable, {}};
    co_return TitleOpen{TitleOpen::Kind::Title, text};
  }
};

StoredTitle sealed(std::string_view title, std::int32_t version = 1) {
  return stored_title_of(EncryptedPayload{{title.begin(), title.end()}, {1, 2, 3}, version});
}

SpoolRecord record(int n, std::string title = "draft.txt") {
  SpoolRecord r;
  r.id = ids::new_uuid_v7();
  r.start = {1'700'000'000 + static_cast<std::uint64_t>(n) * 10, 0};
  r.end = {1'700'000'005 + static_cast<std::uint64_t>(n) * 10, 0};
  r.title = sealed(title);
  r.name = StoredName{"editor-alpha", "Editor", false, false, false, true, std::nullopt};
  return r;
}

std::string frame_of(const SpoolRecord& r) { return *encode_spool_frame(r); }
std::string frame_of_text(std::string_view json) { return *encode_frame(json); }

// Fails the calls a test names.
class FailingOps final : public SpoolFileOps {
 public:
  int fail_writes = 0;
  bool fail_truncate = false;
  bool fail_rename = false;
  bool fail_reopen = false;
  std::error_code write_at(int fd, std::uint64_t offset, std::string_view bytes) override {
    if (fail_writes > 0) {
      --fail_writes;
      // A torn write: half of it lands, then the disk fails.
      (void)SpoolFileOps::write_at(fd, offset, bytes.substr(0, bytes.size() / 2));
      return std::make_error_code(std::errc::io_error);
    }
    return SpoolFileOps::write_at(fd, offset, bytes);
  }
  std::error_code truncate(int fd, std::uint64_t length) override {
    if (fail_truncate) return std::make_error_code(std::errc::io_error);
    return SpoolFileOps::truncate(fd, length);
  }
  std::error_code rename(const stdfs::path& from, const stdfs::path& to) override {
    if (fail_rename) return std::make_error_code(std::errc::permission_denied);
    return SpoolFileOps::rename(from, to);
  }
  std::expected<int, std::error_code> open(const stdfs::path& path, int flags) override {
    if (fail_reopen && !(flags & O_CREAT)) return std::unexpected(std::make_error_code(std::errc::io_error));
    return SpoolFileOps::open(path, flags);
  }
};

struct SpoolFixture : ::testing::Test {
  sorvane::fs::testing::TempDir dir;
  stdfs::path path = dir.path() / "users" / "u1" / std::string(kSpoolFileName);
  PlainCipher cipher;
  std::shared_ptr<FailingOps> ops = std::make_shared<FailingOps>();

  // Made on first use, so that a test may fork before any thread exists.
  std::optional<async::Runtime> rt;
  SpoolReplay replay(SpoolLimits limits = {}) {
    if (!rt) rt.emplace(async::Runtime::Options{.workers = 1, .blocking_threads = 1});
    return async::run_test(*rt, [&]() -> boost::asio::awaitable<SpoolReplay> {
      co_return co_await replay_focus_spool(ops, path, spool_header(kUser), cipher, kNow, rt->blocking(), limits);
    });
  }
  void put(std::string_view bytes) {
    stdfs::create_directories(path.parent_path());
    write_file(path, bytes);
  }
  std::vector<std::string> titles(const SpoolReplay& r) {
    std::vector<std::string> out;
    for (const auto& s : r.segments) out.push_back(s.title);
    return out;
  }
};

TEST_F(SpoolFixture, HeadersAreRepairedOrMovedAside) {
  const std::string ours = header_text(kUser);
  struct Case {
    const char* name;
    std::string bytes;
    bool moved_aside;
  };
  const Case cases[] = {
      {"missing file", "", false},
      {"empty file", "", false},
      {"partial header", ours.substr(0, 11), false},
      {"another account", header_text(kOther) + frame_of(record(1)), true},
      {"not a spool", "hello, world", true},
      {"partial header of something else", "SVSPOOLX", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(path.parent_path());
    if (std::string_view(c.name) != "missing file") put(c.bytes);
    auto opened = open_spool_file(*ops, path, spool_header(kUser), kNow);
    ASSERT_TRUE(opened) << opened.error().display();
    ops->close(opened->fd);
    EXPECT_EQ(read_file(path), ours);
    EXPECT_TRUE(opened->frames.empty());
    EXPECT_EQ(opened->moved_aside.has_value(), c.moved_aside);
    if (c.moved_aside) {
      EXPECT_EQ(read_file(*opened->moved_aside), c.bytes);
      EXPECT_EQ(opened->moved_aside->filename().string(), "focus-spool.bin.damaged-20261218T020000Z");
    }
  }
}

TEST_F(SpoolFixture, OnlyTheTwoNewestMovedAsideCopiesStay) {
  stdfs::create_directories(path.parent_path());
  for (const char* stamp : {"20240101T000000Z", "20250101T000000Z", "20260101T000000Z"})
    write_file(path.string() + ".damaged-" + stamp, "old");
  put("not a spool");
  auto opened = open_spool_file(*ops, path, spool_header(kUser), kNow);
  ASSERT_TRUE(opened);
  ops->close(opened->fd);
  std::set<std::string> left;
  for (const auto& e : stdfs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().find(".damaged-") != std::string::npos) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"focus-spool.bin.damaged-20260101T000000Z",
                                         "focus-spool.bin.damaged-20261218T020000Z"}));
}

TEST_F(SpoolFixture, ADamagedTailIsCutAtTheLastGoodFrame) {
  const std::string good = frame_of(record(1));
  std::string bad_check = frame_of(record(2));
  bad_check[5] ^= 0x01;
  std::string zero_length(12, '\0');
  std::string too_long = "\x01\x00\x01\x00" + std::string(8, 'c') + "{}";  // 65,537
  std::string short_payload = frame_of(record(3));
  short_payload.resize(short_payload.size() - 1);
  const std::string tails[] = {bad_check, zero_length, too_long, short_payload, "trailing text", "\x05"};
  for (const auto& tail : tails) {
    put(header_text(kUser) + good + tail);
    auto opened = open_spool_file(*ops, path, spool_header(kUser), kNow);
    ASSERT_TRUE(opened);
    ops->close(opened->fd);
    EXPECT_EQ(opened->frames, std::vector<std::string>{good});
    EXPECT_EQ(opened->dropped_bytes, tail.size());
    EXPECT_EQ(read_file(path), header_text(kUser) + good);
  }
}

TEST(SpoolFrames, PayloadLimitsAndTimes) {
  EXPECT_TRUE(encode_frame(std::string(kMaxFramePayload, 'x')));
  EXPECT_FALSE(encode_frame(std::string(kMaxFramePayload + 1, 'x')));
  EXPECT_FALSE(encode_frame(""));
  EXPECT_FALSE(spool_time_of(116444736000000000ULL - 1));
  EXPECT_EQ(spool_time_of(116444736000000000ULL + 12'345'678ULL), (SpoolTime{1, 234'567'800}));
}

TEST_F(SpoolFixture, ReplayKeepsDropsAndRebuildsFrames) {
  const SpoolRecord good1 = record(1, "alpha");
  const SpoolRecord good2 = record(2, "beta");
  SpoolRecord waiting = record(3, "later");
  waiting.title = sealed("later", 99);
  SpoolRecord unopenable = record(4, "!");
  SpoolRecord nameless = record(5);
  nameless.name.reset();
  SpoolRecord bad_nanos = record(6);
  bad_nanos.end.second = 1'000'000'000;
  SpoolRecord exe_only = record(7, "gamma");
  exe_only.name.reset();
  exe_only.exe = "/usr/bin/gamma";
  const std::string v2 = frame_of_text(R"({"v":2,"anything":[1,2]})");
  const std::string frames[] = {
      frame_of(good1),
      frame_of_text(R"({"v":0})"),
      v2,
      frame_of(waiting),
      frame_of_text(R"({"v":1,"v":1})"),
      frame_of_text("{not json"),
      frame_of_text(R"({"v":"one"})"),
      frame_of(unopenable),
      frame_of(nameless),
      frame_of(bad_nanos),
      frame_of(good1),  // the same segment twice counts once
      frame_of(good2),
      frame_of(exe_only),
  };
  std::string file = header_text(kUser);
  for (const auto& f : frames) file += f;
  put(file);
  logging::LogCapture capture;
  auto r = replay();
  ASSERT_TRUE(r.spool);
  EXPECT_EQ(titles(r), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(r.dropped, 8u);
  EXPECT_EQ(r.kept, 2u);
  EXPECT_TRUE(capture.contains("focus_spool_frames_skipped"));
  // Rewritten at once: header, kept frames, then the replayed ones.
  EXPECT_EQ(read_file(path), header_text(kUser) + v2 + frame_of(waiting) + frame_of(good1) + frame_of(good2) +
                                 frame_of(exe_only));
  // Acknowledging everything leaves the kept frames.
  for (const auto& s : r.segments) r.spool->acknowledge_segment(s.record.id);
  EXPECT_EQ(read_file(path), header_text(kUser) + v2 + frame_of(waiting));
  EXPECT_EQ(r.spool->unacknowledged(), 0u);
}

TEST_F(SpoolFixture, TheKeyVersionsTheFramesNeed) {
  EXPECT_EQ(list_spool_dek_versions(*ops, path, spool_header(kUser)), std::vector<std::int32_t>{});
  SpoolRecord a = record(1), b = record(2), c = record(3), bad = record(4);
  b.title = sealed("b", 5);
  c.title = sealed("c", 5);
  bad.title.c = "not base64!";
  bad.title.k = 9;
  put(header_text(kUser) + frame_of(b) + frame_of(a) + frame_of(bad) + frame_of(c) +
      frame_of_text(R"({"v":2,"title":{"k":7}})"));
  EXPECT_EQ(list_spool_dek_versions(*ops, path, spool_header(kUser)), (std::vector<std::int32_t>{5, 1}));
  EXPECT_EQ(list_spool_dek_versions(*ops, path, spool_header(kOther)), std::vector<std::int32_t>{});
}

TEST_F(SpoolFixture, OneOpenSpoolPerPath) {
  auto first = replay();
  ASSERT_TRUE(first.spool);
  logging::LogCapture capture;
  EXPECT_FALSE(replay().spool);
  EXPECT_TRUE(capture.contains("focus spool: already open in this process"));
  first.spool.reset();
  EXPECT_TRUE(replay().spool);
}

TEST_F(SpoolFixture, AppendAcknowledgeAndFailures) {
  struct Case {
    const char* name;
    int fail_writes;
    bool fail_truncate;
    bool appended;
    bool enabled_after;
  };
  const Case cases[] = {
      {"clean append", 0, false, true, true},
      {"failed write, repaired", 1, false, false, true},
      {"failed write and repair disables", 1, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(path.parent_path());
    *ops = FailingOps{};
    auto r = replay();
    ASSERT_TRUE(r.spool);
    const SpoolRecord first = record(1);
    ASSERT_TRUE(r.spool->append_frames({{first.id, frame_of(first)}}));
    const std::string before = read_file(path);
    ops->fail_writes = c.fail_writes;
    ops->fail_truncate = c.fail_truncate;
    const SpoolRecord second = record(2);
    logging::LogCapture capture;
    EXPECT_EQ(r.spool->append_frames({{second.id, frame_of(second)}}), c.appended);
    EXPECT_EQ(r.spool->enabled(), c.enabled_after);
    EXPECT_EQ(capture.contains("focus_spool_disabled"), !c.enabled_after);
    ops->fail_truncate = false;
    if (!c.appended) {
      if (c.enabled_after) EXPECT_EQ(read_file(path), before);
      EXPECT_EQ(r.spool->unacknowledged(), 1u);
      EXPECT_EQ(r.spool->append_frames({{second.id, frame_of(second)}}), c.enabled_after);
    }
  }
}

TEST_F(SpoolFixture, TruncateRenameAndReopenFailures) {
  // The file keeps its length when emptying fails, and empties at the next acknowledgement.
  {
    auto r = replay();
    const SpoolRecord a = record(1), b = record(2);
    ASSERT_TRUE(r.spool->append_frames({{a.id, frame_of(a)}, {b.id, frame_of(b)}}));
    r.spool->acknowledge_segment(a.id);
    ops->fail_truncate = true;
    logging::LogCapture capture;
    r.spool->acknowledge_segment(b.id);
    EXPECT_TRUE(capture.contains("focus_spool_truncate_failed"));
    EXPECT_EQ(read_file(path).size(), header_text(kUser).size() + frame_of(a).size() + frame_of(b).size());
    ops->fail_truncate = false;
    const SpoolRecord c = record(3);
    ASSERT_TRUE(r.spool->append_frames({{c.id, frame_of(c)}}));
    r.spool->acknowledge_segment(c.id);
    EXPECT_EQ(read_file(path), header_text(kUser));
  }
  // A failed rename leaves the spool working on the old file.
  {
    auto r = replay();
    const SpoolRecord a = record(1);
    ASSERT_TRUE(r.spool->append_frames({{a.id, frame_of(a)}}));
    ops->fail_rename = true;
    EXPECT_FALSE(r.spool->rewrite());
    ops->fail_rename = false;
    EXPECT_TRUE(r.spool->enabled());
    EXPECT_FALSE(stdfs::exists(path.string() + ".tmp"));
    EXPECT_FALSE(stdfs::exists(path.parent_path() / "focus-spool.bin.tmp"));
    r.spool->acknowledge_segment(a.id);
    EXPECT_EQ(read_file(path), header_text(kUser));
  }
  // A failed write of the temporary file leaves the old file and handle.
  {
    auto r = replay();
    const SpoolRecord a = record(1);
    ASSERT_TRUE(r.spool->append_frames({{a.id, frame_of(a)}}));
    const std::string before = read_file(path);
    ops->fail_writes = 1;
    EXPECT_FALSE(r.spool->rewrite());
    EXPECT_TRUE(r.spool->enabled());
    EXPECT_EQ(read_file(path), before);
    r.spool->acknowledge_segment(a.id);
    EXPECT_EQ(read_file(path), header_text(kUser));
  }
  // A failed reopening disables the spool.
  {
    auto r = replay();
    ops->fail_reopen = true;
    logging::LogCapture capture;
    EXPECT_FALSE(r.spool->rewrite());
    ops->fail_reopen = false;
    EXPECT_FALSE(r.spool->enabled());
    EXPECT_TRUE(capture.contains("focus spool could not be reopened"));
  }
}

TEST_F(SpoolFixture, CompactionRewritesOnlyWhenMostFramesAreAcknowledged) {
  auto r = replay(SpoolLimits{4, 2048});
  std::vector<SpoolRecord> recs;
  for (int i = 0; i < 3; ++i) recs.push_back(record(i));
  ASSERT_TRUE(r.spool->append_frames({{recs[0].id, frame_of(recs[0])}, {recs[1].id, frame_of(recs[1])},
                                      {recs[2].id, frame_of(recs[2])}}));
  r.spool->acknowledge_segment(recs[0].id);
  r.spool->acknowledge_segment(recs[1].id);
  const SpoolRecord last = record(9);
  // Four written, two unacknowledged: rewritten to the live frames.
  ASSERT_TRUE(r.spool->append_frames({{last.id, frame_of(last)}}));
  EXPECT_EQ(read_file(path), header_text(kUser) + frame_of(recs[2]) + frame_of(last));
  // More than half unacknowledged: the file grows.
  const SpoolRecord more = record(10);
  ASSERT_TRUE(r.spool->append_frames({{more.id, frame_of(more)}}));
  EXPECT_EQ(read_file(path), header_text(kUser) + frame_of(recs[2]) + frame_of(last) + frame_of(more));
}

TEST_F(SpoolFixture, AKillBetweenAppendAndAcknowledgementReplaysEachSegmentOnce) {
  const SpoolRecord a = record(1, "alpha"), b = record(2, "beta");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = replay();  // its own runtime, made after the fork
    bool ok = r.spool && r.spool->append_frames({{a.id, frame_of(a)}, {b.id, frame_of(b)}});
    if (ok) r.spool->acknowledge_segment(a.id);  // a is committed, b is not
    char byte = ok ? 1 : 0;
    (void)write(ready[1], &byte, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 1);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto first = replay();
  ASSERT_TRUE(first.spool);
  // a's frame stays until the file empties, so both come back once each,
  // under their own ids: the writer's commit is keyed by that id.
  EXPECT_EQ(titles(first), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(first.segments[0].record.id, a.id);
  EXPECT_EQ(first.segments[1].record.id, b.id);
  for (const auto& s : first.segments) first.spool->acknowledge_segment(s.record.id);
  first.spool.reset();
  EXPECT_EQ(read_file(path), header_text(kUser));
  auto second = replay();
  EXPECT_TRUE(second.segments.empty());
}

}  // namespace
}  // namespace sorvane::focus
