#include "feature/focus/model/time_texts.hpp"

#include <gtest/gtest.h>

#include "feature/focus/model/evidence.hpp"
#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus {
namespace {

FileTime at_ms(std::int64_t ms) { return kUnixEpochFileTime + static_cast<std::uint64_t>(ms) * 10'000; }

std::int64_t utc_ms(std::string_view text) { return parse_rfc3339(text)->millis(); }

TEST(FocusTime, FileTimesAndTheServiceDay) {
  EXPECT_EQ(*file_time_to_unix_millis(kUnixEpochFileTime), 0);
  auto before = file_time_to_unix_millis(kUnixEpochFileTime - 1);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().display(), "focus db: io: second time provided was later than self");
  EXPECT_EQ(*file_time_to_unix_millis(at_ms(1500) + 9'999), 1500);

  EXPECT_EQ(next_business_day_start(at_ms(utc_ms("2024-03-01T15:59:59.999Z"))), at_ms(utc_ms("2024-03-01T16:00:00Z")));
  EXPECT_EQ(next_business_day_start(at_ms(utc_ms("2024-03-01T16:00:00Z"))), at_ms(utc_ms("2024-03-02T16:00:00Z")));
  EXPECT_EQ(next_business_day_start(0), at_ms(57'600'000));
}

TEST(FocusTime, EvidenceItemsAndSyncReasons) {
  RewardEvidenceRow row{*ids::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8"), 1500, -1, 7};
  const RewardEvidenceItem item = reward_evidence_item(row);
  EXPECT_EQ(item.evidence_id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(item.started_at, (ProtoTime{1, 500'000'000}));
  EXPECT_EQ(item.ended_at, (ProtoTime{-1, 999'000'000}));
  EXPECT_EQ(item.workspace_lease_generation, 7);
  EXPECT_EQ(sync_reason_text(FocusSyncReason::retryable_rejection), "\"retryable_rejection\"");
  EXPECT_EQ(sync_reason_text(FocusSyncReason::no_token), "\"no_token\"");
}

TEST(FocusTime, UtcTextsParseAndFormat) {
  EXPECT_EQ(format_utc_millis(utc_ms("2024-05-01T08:30:00Z")), "2024-05-01T08:30:00.000Z");
  EXPECT_EQ(format_utc_millis(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(*parse_utc_millis("2024-05-01T08:00:00.999999+08:00"), utc_ms("2024-05-01T00:00:00.999Z"));
  EXPECT_EQ(parse_utc_timestamp("2024-05-01 08:00:00z")->seconds, utc_ms("2024-05-01T08:00:00Z") / 1000);

  struct Bad {
    std::string_view text;
    std::string_view reason;
  };
  const Bad bad[] = {
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T08:00:00", "premature end of input"},
      {"2024-05-01X08:00:00Z", "input contains invalid characters"},
      {"2024-05-01T08:00:00Zx", "trailing input"},
      {"2023-02-29T08:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
  };
  for (const Bad& b : bad) {
    auto t = parse_utc_timestamp(b.text);
    ASSERT_FALSE(t) << b.text;
    EXPECT_EQ(t.error().display(),
              "focus db: 时间格式化失败: parse `" + std::string(b.text) + "`: " + std::string(b.reason));
  }
  auto persisted = parse_utc_millis("nope");
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error(),
            (CommandError{"db_error", "focus db: 时间格式化失败: invalid persisted timestamp nope: input contains "
                                      "invalid characters"}));

  EXPECT_EQ(*millis_to_utc_text(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(millis_to_utc_text(INT64_MAX).error(), cmd_error_invalid_argument("timestamp 超出可表示范围"));
}

TEST(FocusTime, BusinessDaysAndDates) {
  // 2024-05-01 03:00 UTC at UTC+8 with day start 4 is 11:00 local: that day.
  BusinessDayWindow w = business_day_window(at_ms(utc_ms("2024-05-01T03:00:00Z")), 480, 4);
  EXPECT_EQ(w, (BusinessDayWindow{"2024-04-30T20:00:00.000Z", Date{2024, 5, 1}, "2024-05-01T20:00:00.000Z"}));
  // 19:00 UTC is 03:00 local, before the day start: still the day before.
  EXPECT_EQ(business_day_window(at_ms(utc_ms("2024-05-01T19:00:00Z")), 480, 4).date, (Date{2024, 5, 1}));
  EXPECT_EQ(business_day_window(at_ms(utc_ms("2024-05-01T20:00:00Z")), 480, 4).date, (Date{2024, 5, 2}));
  // An hour above 23 counts as 23.
  EXPECT_EQ(business_day_window(at_ms(utc_ms("2024-05-01T22:30:00Z")), 0, 200).date, (Date{2024, 4, 30}));

  struct Hour {
    std::optional<std::string_view> text;
    std::uint8_t hour;
  };
  const Hour hours[] = {{"23", 23}, {"24", 0}, {"-1", 0}, {"+", 0}, {"7a", 0},
                        {"300", 0}, {"+5", 5}, {"05", 5}, {"", 0}, {std::nullopt, 0}};
  for (const Hour& h : hours) EXPECT_EQ(parse_day_start_hour(h.text), h.hour) << h.text.value_or("<none>");

  EXPECT_TRUE(is_canonical_business_date("2024-02-29"));
  EXPECT_FALSE(is_canonical_business_date("2023-02-29"));
  EXPECT_FALSE(is_canonical_business_date("2024-2-29"));
  EXPECT_EQ(next_date_text("2024-12-31"), "2025-01-01");
  EXPECT_EQ(next_date_text("2024-2-28"), "2024-02-29");
  EXPECT_EQ(next_date_text("garbage"), "garbage");
  EXPECT_EQ(backup_day_text("2024-05-01T20:00:00Z"), "2024-05-02");
  EXPECT_EQ(backup_day_text("x"), std::nullopt);
  EXPECT_EQ(backup_day_text(std::nullopt), std::nullopt);
  EXPECT_EQ(local_date_start_utc_text("2024-05-02", 480), "2024-05-01T16:00:00.000Z");
}

TEST(FocusTime, UsageBucketsCutAtLocalBoundaries) {
  auto days = usage_buckets(utc_ms("2024-05-01T15:00:00Z"), utc_ms("2024-05-02T03:00:00Z"), "day", 480);
  ASSERT_TRUE(days);
  EXPECT_EQ(*days, (std::vector<UsageBucketRange>{
                       {"2024-05-01", utc_ms("2024-05-01T15:00:00Z"), utc_ms("2024-05-01T16:00:00Z")},
                       {"2024-05-02", utc_ms("2024-05-01T16:00:00Z"), utc_ms("2024-05-02T03:00:00Z")}}));
  auto month = usage_buckets(0, 3'600'000, "month", 0);
  EXPECT_EQ(month->size(), 1u);
  EXPECT_EQ(month->front().label, "1970-01-01");
  auto hours = usage_buckets(-1'800'000, 1'800'000, "hour", 0);
  ASSERT_TRUE(hours);
  EXPECT_EQ(*hours, (std::vector<UsageBucketRange>{{"1969-12-31 23", -1'800'000, 0}, {"1970-01-01 00", 0, 1'800'000}}));
  EXPECT_TRUE(usage_buckets(5, 5, "day", 0)->empty());
  EXPECT_EQ(usage_buckets(INT64_MAX - 10, INT64_MAX, "day", 60).error().message, "bucket 时间溢出");
  EXPECT_EQ(usage_buckets(INT64_MAX - 10, INT64_MAX, "day", 0).error().message, "bucket 边界溢出");
}

}  // namespace
}  // namespace sorvane::focus
