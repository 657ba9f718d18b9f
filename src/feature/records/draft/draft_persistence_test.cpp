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

}  // namespace
}  // namespace sorvane::records
