// The focus spool at sign-in, against a tracker of the test's own and the
// real key manager and sealing adapter: which frames are replayed, which wait
// for their key, which are dropped, and when the spool is not used at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/assembly/spool_replay.hpp"
#include "app/draft_persistence/fakes.hpp"
#include "feature/encryption/key_manager/testing.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/text/base64.hpp"

namespace sorvane::assembly {
namespace {

using boost::asio::awaitable;
using encryption::testing::kUser;

std::string b64(const std::vector<std::uint8_t>& bytes) {
  return text::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Each frame's payload is one byte: the index of what decoding it gives.
class ScriptedTracker final : public FocusTrackerPiece {
 public:
  std::vector<SpoolDecoded> records;
  std::set<std::string> refuse_conversion;  // titles whose segment cannot be made
  std::expected<void, std::string> load_error;
  std::uint64_t damaged_tail = 0;

  std::size_t kept = 0;
  std::uint64_t dropped = 0;
  bool finished = false;

  std::vector<std::int32_t> scan_spool_dek_versions(const std::filesystem::path&,
                                                    std::span<const std::uint8_t>) override {
    std::vector<std::int32_t> out;
    for (const auto& r : records) {
      if (r.kind == SpoolDecoded::Kind::Record && std::ranges::find(out, r.record.title.dek_version) == out.end()) {
        out.push_back(r.record.title.dek_version);
      }
    }
    return out;
  }
  std::expected<std::shared_ptr<void>, std::string> claim_spool_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (!claimed_.insert(path.string()).second) return std::unexpected("the spool is open in this process already");
    return std::make_shared<int>(0);
  }
  std::expected<LoadedSpool, std::string> load_spool_frames(const std::filesystem::path&,
                                                            std::span<const std::uint8_t> header) override {
    if (!load_error) return std::unexpected(load_error.error());
    const auto expected = spool_header(kUser);
    EXPECT_TRUE(std::ranges::equal(header, expected));
    LoadedSpool loaded;
    for (std::size_t i = 0; i < records.size(); ++i) {
      SpoolFrame frame;
      frame.bytes.assign(12, 0);
      frame.bytes.push_back(static_cast<std::uint8_t>(i));
      loaded.frames.push_back(std::move(frame));
    }
    loaded.dropped_bytes = damaged_tail;
    return loaded;
  }
  SpoolDecoded decode_spool_record(std::span<const std::uint8_t> payload) override { return records.at(payload[0]); }
  std::expected<SpoolSegment, std::string> spool_record_to_segment(const SpoolRecord&, const std::string& title,
                                                                   std::any&) override {
    if (refuse_conversion.contains(title)) return std::unexpected("bad record");
    return SpoolSegment{ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0000000000aa").value(), title};
  }
  std::expected<std::shared_ptr<draft_persistence::FocusSpool>, std::string> finish_spool_replay(
      LoadedSpool, std::vector<ReplayedFrame> replayed, std::vector<SpoolFrame> kept_frames, std::uint64_t dropped_n,
      std::size_t capacity, std::shared_ptr<focus::SpoolTitleCipher>, std::shared_ptr<void>) override {
    EXPECT_EQ(capacity, kSpoolCapacity);
    finished = true;
    kept = kept_frames.size();
    dropped = dropped_n;
    EXPECT_EQ(replayed.size() + kept + dropped, records.size());
    return std::make_shared<draft_persistence::fakes::FakeSpool>();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

class SpoolReplayTest : public encryption::testing::KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    store_in_vault(kUser, 1, 7);
    ASSERT_TRUE(run(km_->on_login_offline()));
    adapter_ = std::make_shared<focus::EncryptionAdapter>(km_, kUser);
  }

 public:
  // A record whose title was sealed with the active key.
  SpoolDecoded sealed(std::string title) {
    auto payload = run(adapter_->seal_title(title));
    EXPECT_TRUE(payload);
    return record({b64(payload->ciphertext), b64(payload->nonce), payload->dek_version});
  }
  static SpoolDecoded record(SpooledTitle title) {
    return {SpoolDecoded::Kind::Record, SpoolRecord{std::move(title), {}}};
  }
  static SpoolDecoded of_kind(SpoolDecoded::Kind kind) { return {kind, {}}; }

 protected:
  std::optional<SpoolReplay> replay(std::shared_ptr<ScriptedTracker> tracker) {
    return run(replay_focus_spool(tracker, adapter_, "/spool/focus.spool", blocking_.blocking()));
  }

  std::shared_ptr<focus::EncryptionAdapter> adapter_;
};

struct FrameCase {
  std::string name;
  std::function<SpoolDecoded(SpoolReplayTest&)> frame;
  std::size_t replayed = 0, kept = 0, dropped = 0;
};

TEST_F(SpoolReplayTest, EachFrameIsReplayedKeptForItsKeyOrDropped) {
  const std::vector<FrameCase> cases{
      {"a sealed title", [](SpoolReplayTest& t) { return t.sealed("Editor"); }, 1, 0, 0},
      {"unpadded Base64", [](SpoolReplayTest& t) {
         auto r = t.sealed("Editor");
         while (r.record.title.nonce_b64.ends_with('=')) r.record.title.nonce_b64.pop_back();
         return r;
       }, 1, 0, 0},
      {"a key not here yet", [](SpoolReplayTest& t) {
         auto r = t.sealed("Editor");
         r.record.title.dek_version = 9;
         return r;
       }, 0, 1, 0},
      {"a record the tracker keeps for later", [](SpoolReplayTest&) { return of_kind(SpoolDecoded::Kind::KeptForLater); },
       0, 1, 0},
      {"an unreadable record", [](SpoolReplayTest&) { return of_kind(SpoolDecoded::Kind::Unreadable); }, 0, 0, 1},
      {"a title that is not Base64", [](SpoolReplayTest&) { return record({"@@@", "AAAA", 1}); }, 0, 0, 1},
      {"a title the key does not open", [](SpoolReplayTest& t) {
         auto r = t.sealed("Editor");
         r.record.title.ciphertext_b64 = b64(std::vector<std::uint8_t>(24, 1));
         return r;
       }, 0, 0, 1},
      {"a record that makes no segment", [](SpoolReplayTest& t) { return t.sealed("refused"); }, 0, 0, 1},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracker = std::make_shared<ScriptedTracker>();
    tracker->refuse_conversion = {"refused"};
    tracker->records = {c.frame(*this)};
    auto replayed = replay(tracker);
    ASSERT_TRUE(replayed);
    EXPECT_TRUE(tracker->finished);
    EXPECT_EQ(replayed->segments.size(), c.replayed);
    EXPECT_EQ(tracker->kept, c.kept);
    EXPECT_EQ(tracker->dropped, c.dropped);
    if (c.replayed == 1) EXPECT_EQ(std::any_cast<std::string>(replayed->segments[0].body), "Editor");
  }
}

TEST_F(SpoolReplayTest, WithoutItsSpoolTheSessionRecordsWithoutOne) {
  logging::LogCapture capture;
  auto tracker = std::make_shared<ScriptedTracker>();
  tracker->records = {sealed("Editor")};
  tracker->damaged_tail = 5;
  ASSERT_TRUE(replay(tracker));
  EXPECT_TRUE(capture.contains(R"("category":"focus_spool_damaged","dropped_bytes":5)"));

  // The path is claimed by the spool just opened.
  EXPECT_EQ(replay(tracker), std::nullopt);
  EXPECT_TRUE(capture.contains(R"("category":"focus_spool_unavailable")"));

  auto unreadable = std::make_shared<ScriptedTracker>();
  unreadable->load_error = std::unexpected("denied");
  EXPECT_EQ(replay(unreadable), std::nullopt);
  EXPECT_FALSE(unreadable->finished);
}

TEST_F(SpoolReplayTest, AWaitingFramesKeyIsFetchedOnlyWithAToken) {
  script_my_dek(1, 7);
  script(encryption::testing::kGetDekByVersion, encryption::testing::dek_reply(2, key(8)));
  EXPECT_TRUE(run(ensure_spool_dek(*km_, 1, std::nullopt)));
  EXPECT_FALSE(run(ensure_spool_dek(*km_, 2, std::nullopt)));
  EXPECT_EQ(in_vault(2), std::nullopt);
  EXPECT_TRUE(run(ensure_spool_dek(*km_, 2, std::string(kToken))));
  EXPECT_EQ(in_vault(2), encryption::testing::key_of(8));
}

}  // namespace
}  // namespace sorvane::assembly
