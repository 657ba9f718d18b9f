#include "feature/focus/commands/timeline.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "kernel/logging/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;

const std::string kHere = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string kOther = "bbbbbbbb-0000-4000-8000-000000000002";
std::int64_t ms(std::string_view t) { return *records::parse_utc_ms_text(t); }

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.open()); }
  void use(std::vector<BlacklistInterval> hidden, bool can_open) {
    FocusCommandContext ctx{f.pool(), "u", kHere, 0, std::move(hidden), f.clock(), nullptr};
    if (can_open) {
      ctx.open_text = [](const sorvane::db::Blob& ct, const sorvane::db::Blob&, std::string_view label,
                         std::int64_t) -> awaitable<std::expected<std::string, std::string>> {
        co_return std::string(label.ends_with("window_title") ? "title-" : "doc-") + std::string(ct.begin(), ct.end());
      };
    }
    source = std::make_shared<FixedContextSource>(std::make_shared<const FocusCommandContext>(std::move(ctx)));
  }
  Reply<TimelineRange> timeline(TimelineRangeArgs a) {
    return async::run_test(f.runtime(), focus_get_timeline_range(source, std::move(a)));
  }
  void usage(std::string_view id, const std::string& device, std::string_view start, std::string_view end,
             int dirty = 1) {
    f.add_usage(id, device, "app.editor", start, end, dirty);
    f.run("UPDATE app_usages SET client_event_id = ?2, window_title_ciphertext = CAST(?1 AS BLOB), "
          "reject_reason = CASE WHEN local_dirty = 2 THEN 'REJECTION_REASON_X' END, duration_ms = "
          "CAST(ROUND((julianday(ended_at) - julianday(started_at)) * 86400000) AS INTEGER) WHERE id = ?1",
          id, std::string("01900000-0000-7000-8000-00000000000") + std::string(id));
  }
  FocusDbFixture f;
  std::shared_ptr<FocusContextSource> source;
};

TEST_F(TimelineTest, WindowChecks) {
  struct Case {
    std::int64_t start, end;
    std::string message;
  };
  for (const auto& c : {Case{10, 10, "end_ms 必须大于 start_ms"}, Case{0, 172'800'001, "timeline range 最大为 48 小时"},
                        Case{INT64_MIN, INT64_MAX, "timeline range 溢出"}}) {
    use({}, false);
    auto got = timeline({c.start, c.end, {}});
    ASSERT_FALSE(got);
    EXPECT_EQ(json::to_text(got.error()), R"({"code":"invalid_argument","message":")" + c.message + "\"}");
  }
}

TEST_F(TimelineTest, PiecesAreNamedClippedProratedAndProjected) {
  usage("1", kHere, "2024-05-01T09:30:00.000Z", "2024-05-01T12:00:00.000Z");
  usage("2", kOther, "2024-05-01T10:00:00.000Z", "2024-05-01T10:30:00.000Z", 2);
  use({{"app.editor", ms("2024-05-01T10:30:00.000Z"), ms("2024-05-01T11:00:00.000Z")}}, true);
  auto got = timeline({ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T12:00:00.000Z"), {}});
  ASSERT_TRUE(got) << json::to_text(got.error());
  ASSERT_EQ(got->blocks.size(), 3u);
  const auto& first = got->blocks[0];
  EXPECT_EQ(first.id, "1");  // clipped by the window, still the record's start
  EXPECT_EQ(first.started_at, "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(first.ended_at, "2024-05-01T10:30:00.000Z");
  EXPECT_EQ(first.duration_seconds, 1800);
  EXPECT_EQ(first.window_title, "title-1");
  EXPECT_EQ(first.display_name, "app.editor");
  const auto& after_hidden = got->blocks[1];
  EXPECT_EQ(after_hidden.id, "1@" + std::to_string(ms("2024-05-01T11:00:00.000Z")) + "-" +
                                 std::to_string(ms("2024-05-01T12:00:00.000Z")));
  EXPECT_EQ(after_hidden.duration_seconds, 3600);
  const auto& refused = got->blocks[2];
  EXPECT_TRUE(refused.sync_rejected);
  EXPECT_EQ(refused.reject_reason, "REJECTION_REASON_X");
  EXPECT_EQ(refused.device_id, kOther);
  // Refused time is shown but not projected.
  std::int64_t projected = 0;
  for (const auto& s : got->attribution_slices)
    for (const auto& share : s.shares) projected += share.attributed_ms;
  EXPECT_EQ(projected, 5'400'000);
}

TEST_F(TimelineTest, UnopenedTitlesStayOutOfTheLog) {
  logging::LogCapture capture;
  usage("1", kHere, "2024-05-01T10:00:00.000Z", "2024-05-01T11:00:00.000Z");
  use({}, false);
  auto got = timeline({ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T12:00:00.000Z"), std::vector<std::string>{}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->blocks.empty());  // an empty device list selects nothing
  got = timeline({ms("2024-05-01T10:00:00.000Z"), ms("2024-05-01T12:00:00.000Z"), {}});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->blocks.size(), 1u);
  EXPECT_EQ(got->blocks[0].window_title, "<encrypted>");
  EXPECT_EQ(got->blocks[0].document_name, "");
  EXPECT_TRUE(capture.contains("timeline window_title decrypt unavailable; preserving timing fact"));
  EXPECT_FALSE(capture.contains("title-"));
}

}  // namespace
}  // namespace sorvane::focus::commands
