#include "feature/focus/sync/receive.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::sync {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using PullReply = std::expected<v1::PullRecentRecordsResponse, transport::TransportError>;

v1::CloudAppUsageRecord cloud(int n, std::int64_t seq, std::int64_t start_s = 1'714'557'600) {
  v1::AppUsageRecord r;
  r.id = r.client_event_id = "01900000-0000-7000-8000-00000000000" + std::to_string(n);
  r.device_id = "bbbbbbbb-0000-4000-8000-000000000002";
  r.bundle_id = "app.browser";
  r.started_at = proto::Timestamp{start_s, 0};
  r.ended_at = proto::Timestamp{start_s + 60, 0};
  r.duration_seconds = 60;
  r.window_title = v1::EncryptedBlob{{1}, {2}, 1, ""};
  r.document_name = v1::EncryptedBlob{{3}, {4}, 1, ""};
  return v1::CloudAppUsageRecord{r, seq};
}

class Receive : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.open()); }
  std::expected<ReceiveOutcome, ReceiveError> pull() {
    ReceiveContext ctx{f.pool(), "T", [this](v1::PullRecentRecordsRequest r, std::string) -> awaitable<PullReply> {
                         asked.push_back(r.after_sync_seq);
                         EXPECT_EQ(r.limit, 500);
                         if (pages.empty()) co_return v1::PullRecentRecordsResponse{};
                         auto next = std::move(pages.front());
                         pages.pop_front();
                         co_return next;
                       },
                       f.clock()};
    return async::run_test(f.runtime(), [&]() -> awaitable<std::expected<ReceiveOutcome, ReceiveError>> {
      co_return co_await pull_recent_records(ctx);
    });
  }
  std::optional<std::string> seq() {
    return f.one<std::string>("SELECT value FROM meta WHERE key = 'focus_recent_records_after_sync_seq'");
  }
  FocusDbFixture f;
  std::deque<PullReply> pages;
  std::vector<std::int64_t> asked;
};

TEST_F(Receive, PagesAreStoredAndTheSequenceMovesPastThem) {
  auto bad = cloud(3, 3);
  bad.record->bundle_id.clear();  // refused by the decoder
  pages.push_back(v1::PullRecentRecordsResponse{{cloud(1, 1), cloud(2, 2)}, 2, true, std::nullopt});
  pages.push_back(v1::PullRecentRecordsResponse{{bad, cloud(4, 7)}, 7, false, std::nullopt});
  auto got = pull();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->stored, 3);
  EXPECT_EQ(got->skipped, 1);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(seq(), "7");
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages WHERE local_dirty = 0"), 3);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usage_day_dirty"), 1);

  // The same records again change nothing.
  pages.push_back(v1::PullRecentRecordsResponse{{cloud(1, 8)}, 8, false, std::nullopt});
  EXPECT_EQ(pull()->stored, 0);
  EXPECT_EQ(seq(), "8");
}

TEST_F(Receive, FallingSequencesAndFailuresStoreNothing) {
  f.run("INSERT INTO meta VALUES ('focus_recent_records_after_sync_seq', '10')");
  struct Case {
    std::string_view name;
    PullReply reply;
    ReceiveError::Kind kind;
  };
  const Case cases[] = {
      {"repeated", v1::PullRecentRecordsResponse{{cloud(1, 11), cloud(2, 11)}, 11, false, std::nullopt},
       ReceiveError::Kind::invalid_response},
      {"falling_below_stored", v1::PullRecentRecordsResponse{{cloud(1, 9)}, 9, false, std::nullopt},
       ReceiveError::Kind::invalid_response},
      {"unavailable",
       std::unexpected(transport::TransportError{
           transport::TransportError::Rpc{transport::RpcErrorCode::Unavailable, std::nullopt, "down"}}),
       ReceiveError::Kind::service},
  };
  for (const auto& c : cases) {
    pages = {c.reply};
    auto got = pull();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages"), 0) << c.name;
    EXPECT_EQ(seq(), "10") << c.name;
  }
}

TEST_F(Receive, AtMostTenPagesARound) {
  for (int i = 1; i <= 12; ++i) {
    pages.push_back(v1::PullRecentRecordsResponse{{cloud(1, i)}, i, true, std::nullopt});
  }
  auto got = pull();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pages, 10);
  EXPECT_EQ(seq(), "10");
}

}  // namespace
}  // namespace sorvane::focus::sync
