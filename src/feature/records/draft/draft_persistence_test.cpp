#include "feature/records/draft/draft_persistence.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"
#include "feature/records/db/draft_commit.hpp"

namespace sorvane::records {
namespace {

namespace dp = draft_persistence;
using boost::asio::awaitable;
using focus::db::testing::FocusDbFixture;

dp::WallTime at_ms(std::int64_t ms) { return dp::WallTime(std::chrono::milliseconds(ms)); }

TEST(RecordsDraftPersistence, BuildsClampedRowsCommitsOnceAndClassifies) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  RecordsDraftPersistence p(f.pool(), [](std::string_view t, std::string_view d)
                                          -> awaitable<std::expected<dp::SealedDraftTexts, std::string>> {
    co_return dp::SealedDraftTexts{{std::vector<std::uint8_t>(t.begin(), t.end()), {}, 3},
                                   {std::vector<std::uint8_t>(d.begin(), d.end()), {}, 3}};
  });
  const auto event = *ids::Uuid::parse("01900000-0000-7000-8000-000000000001");
  const auto device = *ids::Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
  const std::int64_t start = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
  dp::FocusDraft draft{event, "app.editor", "Editor", "secret title", std::nullopt, at_ms(start),
                       at_ms(start + 9 * 3'600'000 + 500), 4, std::nullopt};
  auto sealed = async::run_test(f.runtime(), p.seal_draft_texts("secret title", ""));
  ASSERT_TRUE(sealed);
  auto row = p.build_app_usage_row(event, device, draft, *sealed, at_ms(start + 1));
  const auto& r = std::any_cast<const AppUsageDraftRow&>(row);
  EXPECT_EQ(r.ended_at, "2024-05-01T18:00:00.000Z");  // eight hours at most
  EXPECT_EQ(r.duration_seconds, 28'800);
  EXPECT_EQ(r.dek_version, 3);
  auto commit = [&] {
    return async::run_test(f.runtime(),
                           p.commit_focus_draft(row, draft, dp::RewardEvidence{device, at_ms(start), at_ms(start + 1000), 4}));
  };
  ASSERT_TRUE(commit());
  ASSERT_TRUE(commit());
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages"), 1);

  struct Case {
    dp::DraftWriteError error;
    dp::DraftFailureCategory want;
  };
  using K = dp::DraftWriteError::Kind;
  using C = dp::DraftFailureCategory;
  for (const auto& c : {Case{{K::Database, "2067", ""}, C::SqliteInvalid}, Case{{K::Database, "+5", ""}, C::SqliteBusy},
                        Case{{K::Database, "517", ""}, C::SqliteBusy}, Case{{K::Database, "26", ""}, C::SqliteWrite},
                        Case{{K::Database, "x", ""}, C::SqliteWrite}, Case{{K::Database, std::nullopt, ""}, C::SqliteWrite},
                        Case{{K::PoolTimeout, std::nullopt, ""}, C::SqliteBusy}, Case{{K::Other, "5", ""}, C::SqliteWrite}}) {
    EXPECT_EQ(p.classify_draft_write_error(c.error), c.want) << c.error.code.value_or("-");
  }
}

TEST(RecordsDraftPersistence, TheSpanIsCutAtEightHoursAndNeverEndsBeforeItStarts) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  RecordsDraftPersistence p(f.pool(), {});
  const auto event = *ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0000000000e1");
  const auto device = *ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0000000000d1");
  const std::int64_t start = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
  struct Case {
    std::string name;
    std::int64_t length_ms;
    std::string ended_at;
    std::int64_t duration_ms;
  };
  for (const Case& c : {Case{"a minute and a half", 90'500, "2024-01-01T00:01:30.500Z", 90'500},
                        Case{"eight hours and a part of a second", 28'800'999, "2024-01-01T08:00:00.999Z", 28'800'999},
                        Case{"one second more", 28'801'000, "2024-01-01T08:00:00.000Z", 28'800'000},
                        Case{"an end before the start", -30'000, "2024-01-01T00:00:00.000Z", 0}}) {
    SCOPED_TRACE(c.name);
    dp::FocusDraft draft{event, "editor.exe", "Editor", "", std::nullopt, at_ms(start), at_ms(start + c.length_ms),
                         4, std::nullopt};
    auto row = p.build_app_usage_row(event, device, draft, {}, at_ms(start + 9 * 3'600'000));
    const auto& r = std::any_cast<const AppUsageDraftRow&>(row);
    EXPECT_EQ(r.started_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(r.ended_at, c.ended_at);
    EXPECT_EQ(r.duration_ms, c.duration_ms);
    EXPECT_EQ(r.duration_seconds, c.duration_ms / 1000);
    EXPECT_EQ(r.created_at, "2024-01-01T09:00:00.000Z");
  }

  using K = dp::DraftWriteError::Kind;
  using C = dp::DraftFailureCategory;
  const std::vector<std::pair<dp::DraftWriteError, C>> failures{
      {{K::PoolTimeout, std::nullopt, ""}, C::SqliteBusy},
      {{K::Database, "5", ""}, C::SqliteBusy},
      {{K::Database, "262", ""}, C::SqliteBusy},  // locked, shared cache
      {{K::Database, "+2067", ""}, C::SqliteInvalid},  // unique constraint
      {{K::Database, "20", ""}, C::SqliteInvalid},
      {{K::Database, "25", ""}, C::SqliteInvalid},
      {{K::Database, "13", ""}, C::SqliteWrite},
      {{K::Database, "5x", ""}, C::SqliteWrite},
      {{K::Database, "-", ""}, C::SqliteWrite},
      {{K::Database, std::nullopt, ""}, C::SqliteWrite},
      {{K::Other, "5", ""}, C::SqliteWrite},
  };
  for (const auto& [error, category] : failures) {
    EXPECT_EQ(p.classify_draft_write_error(error), category) << error.code.value_or("none");
  }
}

}  // namespace
}  // namespace sorvane::records
