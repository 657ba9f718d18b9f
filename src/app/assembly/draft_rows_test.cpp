// A focus draft's row: the span as stored, and what a failed write counts as.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/assembly/draft_rows.hpp"

namespace sorvane::assembly {
namespace {

using namespace std::chrono;
using draft_persistence::DraftFailureCategory;
using draft_persistence::DraftWriteError;

const ids::Uuid kEvent = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0000000000e1").value();
const ids::Uuid kDevice = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0000000000d1").value();
// 2024-01-01T00:00:00Z
const draft_persistence::WallTime kStart{seconds(1'704'067'200)};

struct SpanCase {
  std::string name;
  draft_persistence::WallTime::duration length;
  std::string ended_at;
  std::int64_t duration_ms;
};

TEST(DraftRow, TheSpanIsCutAtEightHoursAndNeverEndsBeforeItStarts) {
  const std::vector<SpanCase> cases{
      {"a minute and a half", milliseconds(90'500), "2024-01-01T00:01:30.500Z", 90'500},
      {"eight hours and a part of a second", hours(8) + milliseconds(999), "2024-01-01T08:00:00.999Z", 28'800'999},
      {"one second more", hours(8) + seconds(1), "2024-01-01T08:00:00.000Z", 28'800'000},
      {"an end before the start", -seconds(30), "2024-01-01T00:00:00.000Z", 0},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    draft_persistence::FocusDraft draft;
    draft.bundle_id = "editor.exe";
    draft.start = kStart;
    draft.end = kStart + duration_cast<draft_persistence::WallTime::duration>(c.length);
    const AppUsageDraftRow row = app_usage_row_from_draft(kEvent, kDevice, draft, {}, kStart + hours(9));
    EXPECT_EQ(row.started_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(row.ended_at, c.ended_at);
    EXPECT_EQ(row.duration_ms, c.duration_ms);
    EXPECT_EQ(row.duration_seconds, c.duration_ms / 1000);
    EXPECT_EQ(row.created_at, "2024-01-01T09:00:00.000Z");
  }
}

TEST(DraftRow, AFailedWriteIsClassifiedByItsPrimaryResultCode) {
  const std::vector<std::pair<DraftWriteError, DraftFailureCategory>> cases{
      {{DraftWriteError::Kind::PoolTimeout, std::nullopt, ""}, DraftFailureCategory::SqliteBusy},
      {{DraftWriteError::Kind::Database, "5", ""}, DraftFailureCategory::SqliteBusy},
      {{DraftWriteError::Kind::Database, "262", ""}, DraftFailureCategory::SqliteBusy},  // locked, shared cache
      {{DraftWriteError::Kind::Database, "+2067", ""}, DraftFailureCategory::SqliteInvalid},  // unique constraint
      {{DraftWriteError::Kind::Database, "20", ""}, DraftFailureCategory::SqliteInvalid},
      {{DraftWriteError::Kind::Database, "25", ""}, DraftFailureCategory::SqliteInvalid},
      {{DraftWriteError::Kind::Database, "13", ""}, DraftFailureCategory::SqliteWrite},
      {{DraftWriteError::Kind::Database, "5x", ""}, DraftFailureCategory::SqliteWrite},
      {{DraftWriteError::Kind::Database, "-", ""}, DraftFailureCategory::SqliteWrite},
      {{DraftWriteError::Kind::Database, std::nullopt, ""}, DraftFailureCategory::SqliteWrite},
      {{DraftWriteError::Kind::Other, "5", ""}, DraftFailureCategory::SqliteWrite},
  };
  for (const auto& [error, category] : cases) {
    EXPECT_EQ(classify_draft_write_error(error), category) << error.code.value_or("none");
  }
}

}  // namespace
}  // namespace sorvane::assembly
