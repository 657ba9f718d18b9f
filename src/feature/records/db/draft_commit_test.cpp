#include "feature/records/db/draft_commit.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::records {
namespace {

using boost::asio::awaitable;
using focus::db::testing::FocusDbFixture;

AppUsageDraftRow draft_row(std::string id, std::optional<std::string> room = std::nullopt) {
  return AppUsageDraftRow{id, id, "aaaaaaaa-0000-4000-8000-000000000001", "app.editor", "2024-05-01T10:00:00.000Z",
                          "2024-05-01T10:01:00.000Z", 60, 60'000, {1}, {2}, {3}, {4}, 1, room,
                          "2024-05-01T10:01:00.500Z"};
}

TEST(DraftCommit, WritesRowMetaAndEvidenceOnceAndKeepsTheFirstWrite) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto commit = [&](AppUsageDraftRow row, std::string name, std::optional<DraftRewardEvidence> ev) {
    return async::run_test(f.runtime(), [&]() -> awaitable<db::Result<bool>> {
      co_return co_await commit_focus_draft(f.pool(), row, name, ev);
    });
  };
  const DraftRewardEvidence evidence{1'714'557'600'000, 1'714'557'660'000, 7};
  EXPECT_EQ(commit(draft_row("01900000-0000-7000-8000-000000000001", "room-1"), "Editor", evidence).value(), true);
  // The same span again (a retry after a lost acknowledgement): nothing changes.
  auto again = draft_row("01900000-0000-7000-8000-000000000001");
  again.ended_at = "2024-05-01T11:00:00.000Z";
  EXPECT_EQ(commit(again, "Renamed", DraftRewardEvidence{1, 2, 8}).value(), false);
  EXPECT_EQ(f.one<std::string>("SELECT ended_at FROM app_usages"), "2024-05-01T10:01:00.000Z");
  EXPECT_EQ(f.one<std::string>("SELECT display_name FROM app_meta"), "Editor");
  EXPECT_EQ(f.one<std::int64_t>("SELECT workspace_lease_generation FROM reward_focus_evidence"), 7);
  EXPECT_EQ(f.one<std::string>("SELECT room_id FROM room_focus_evidence"), "room-1");
  EXPECT_EQ(f.one<std::int64_t>("SELECT local_dirty FROM app_usages"), 1);
  // A second span of the same application renames it; empty evidence is skipped.
  EXPECT_EQ(commit(draft_row("01900000-0000-7000-8000-000000000002"), "Editor 2", DraftRewardEvidence{5, 5, 1}).value(),
            true);
  EXPECT_EQ(f.one<std::string>("SELECT display_name FROM app_meta"), "Editor 2");
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM reward_focus_evidence"), 1);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usage_day_dirty"), 1);
  // A row the schema refuses rolls the whole write back.
  auto bad = draft_row("01900000-0000-7000-8000-000000000003");
  bad.bundle_id = "app.new";
  bad.duration_seconds = 30'000;
  EXPECT_FALSE(commit(bad, "New", std::nullopt));
  EXPECT_FALSE(f.one<std::int64_t>("SELECT 1 FROM app_meta WHERE bundle_id = 'app.new'"));
}

}  // namespace
}  // namespace sorvane::records
