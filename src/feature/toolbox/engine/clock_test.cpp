#include "feature/toolbox/engine/clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvane::toolbox {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Unix ms of a UTC date and time.
std::int64_t utc(std::int32_t y, std::uint32_t m, std::uint32_t d, int hour = 0, int minute = 0) {
  return days_from_civil({y, m, d}) * kDayMs + (hour * 60LL + minute) * 60'000;
}

TEST(ToolboxClock, DaysAndWeekdaysAtUtcPlusEight) {
  // 2024-03-15 was a Friday; 16:00 UTC is already Saturday in UTC+08:00.
  EXPECT_EQ(local_date_utc8(utc(2024, 3, 15, 15, 59)), (CivilDate{2024, 3, 15}));
  EXPECT_EQ(weekday_utc8(utc(2024, 3, 15, 15, 59)), 5);
  EXPECT_EQ(local_date_utc8(utc(2024, 3, 15, 16, 0)), (CivilDate{2024, 3, 16}));
  EXPECT_EQ(weekday_utc8(utc(2024, 3, 15, 16, 0)), 6);
  EXPECT_EQ(day_start_ms_utc8({2024, 3, 16}), utc(2024, 3, 15, 16, 0));
  EXPECT_EQ(weekday_of({1970, 1, 1}), 4);
  EXPECT_EQ(weekday_of({1969, 12, 28}), 0);
  // Before 1970 the division rounds down, not toward zero.
  EXPECT_EQ(local_date_utc8(utc(1969, 12, 31, 15, 59)), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(local_date_utc8(-1), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(local_date_utc8(-kUtc8OffsetMs - 1), (CivilDate{1969, 12, 31}));
}

TEST(ToolboxClock, InstantsOutsideTheDatesCountAs1970) {
  for (std::int64_t anchor : {kMax, kMin, kMax - kUtc8OffsetMs + 1, utc(262143, 1, 1), utc(-262144, 12, 31)}) {
    EXPECT_EQ(local_date_utc8(anchor), (CivilDate{1970, 1, 1})) << anchor;
    EXPECT_EQ(day_window_utc8(anchor), day_window_utc8(0)) << anchor;
  }
  EXPECT_EQ(local_date_utc8(utc(262142, 12, 31, 15)), (CivilDate{262142, 12, 31}));
}

TEST(ToolboxClock, ArchiveWindows) {
  struct Case {
    const char* name;
    ArchiveWindow got;
    ArchiveWindow want;
  };
  const Case cases[] = {
      {"day at 23:59 in UTC+8", day_window_utc8(utc(2024, 3, 15, 15, 59)),
       {utc(2024, 3, 14, 16), utc(2024, 3, 15, 16), utc(2024, 3, 13, 16), utc(2024, 3, 15, 16)}},
      {"week from a Sunday anchor", week_window_utc8(utc(2024, 3, 17, 4)),
       {utc(2024, 3, 10, 16), utc(2024, 3, 17, 16), utc(2024, 3, 3, 16), utc(2024, 3, 17, 16)}},
      {"week from a Monday anchor", week_window_utc8(utc(2024, 3, 17, 16)),
       {utc(2024, 3, 17, 16), utc(2024, 3, 24, 16), utc(2024, 3, 10, 16), utc(2024, 3, 24, 16)}},
      {"December", month_window_utc8(utc(2023, 12, 20)),
       {utc(2023, 11, 30, 16), utc(2023, 12, 31, 16), utc(2023, 10, 31, 16), utc(2023, 12, 31, 16)}},
      {"January", month_window_utc8(utc(2024, 1, 5)),
       {utc(2023, 12, 31, 16), utc(2024, 1, 31, 16), utc(2023, 11, 30, 16), utc(2024, 1, 31, 16)}},
      {"leap February", month_window_utc8(utc(2024, 2, 29, 12)),
       {utc(2024, 1, 31, 16), utc(2024, 2, 29, 16), utc(2023, 12, 31, 16), utc(2024, 2, 29, 16)}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ToolboxClock, NeighboursPastTheRangeFallBackToTheAnchorsOwn) {
  const std::int64_t last = utc(262142, 12, 31, 12);
  const ArchiveWindow w = day_window_utc8(last);
  EXPECT_EQ(w.from_ms, day_start_ms_utc8({262142, 12, 31}));
  EXPECT_EQ(w.to_ms, w.from_ms);
  EXPECT_EQ(w.prev_anchor_ms, day_start_ms_utc8({262142, 12, 30}));
  const ArchiveWindow m = month_window_utc8(utc(-262143, 1, 10));
  EXPECT_EQ(m.prev_anchor_ms, m.from_ms);
}

TEST(ToolboxClock, SaturatingArithmetic) {
  EXPECT_EQ(sat_add(kMax, 1), kMax);
  EXPECT_EQ(sat_add(kMin, -1), kMin);
  EXPECT_EQ(sat_sub(kMin, 1), kMin);
  EXPECT_EQ(sat_sub(kMax, -1), kMax);
  EXPECT_EQ(sat_mul(kMax / 2, 3), kMax);
  EXPECT_EQ(sat_mul(kMin / 2, 3), kMin);
  EXPECT_EQ(sat_mul(-7, 6), -42);
}

}  // namespace
}  // namespace sorvane::toolbox
