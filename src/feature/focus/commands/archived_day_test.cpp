#include "feature/focus/commands/archived_day.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::focus::commands {
namespace {

using boost::asio::awaitable;
using db::testing::FocusDbFixture;
using Answer = std::expected<v1::RestoreRecordsDayResponse, CommandError>;

v1::CloudAppUsageRecord cloud(int n, std::int64_t seq, std::int64_t start_s) {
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

// 2024-05-01 at UTC+8 starts 2024-04-30T16:00:00Z.
constexpr std::int64_t kDayStart = 1'714'492'800;

TEST(ArchivedDayRestore, StatesChecksAndTheFinalMarker) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  std::vector<Answer> answers;
  int calls = 0, changed = 0;
  FocusCommandContext ctx{f.pool(), "u", "aaaaaaaa-0000-4000-8000-000000000001", 0, {}, f.clock(), nullptr};
  ctx.restore_day = [&](v1::RestoreRecordsDayRequest) -> awaitable<Answer> { co_return answers.at(calls++); };
  ctx.records_changed = [&] { ++changed; };
  auto source = std::make_shared<FixedContextSource>(std::make_shared<const FocusCommandContext>(ctx));
  auto restore = [&](std::string date) {
    auto r = async::run_test(f.runtime(), focus_restore_archived_records_day(source, date));
    return r ? json::encode(*r) : json::to_text(r.error());
  };
  const std::string invalid = R"({"code":"invalid_response","message":"invalid history day response"})";
  auto reply = [](std::int32_t state, std::vector<v1::CloudAppUsageRecord> records, std::int32_t source = 1,
                  std::int32_t retry = 0, std::string date = "2024-05-01") {
    const auto n = static_cast<std::int64_t>(records.size());
    return Answer(v1::RestoreRecordsDayResponse{state, std::move(records), n, source, retry, std::move(date)});
  };
  struct Case {
    std::string_view name;
    Answer answer;
    std::string want;
  };
  const Case cases[] = {
      {"cold", reply(2, {}, 1, 30), R"({"state":"cold","source":"archive","retry_after_seconds":30,"returned_record_count":0})"},
      {"other_date", reply(4, {}, 1, 0, "2024-05-02"), invalid},
      {"cold_with_records", reply(2, {cloud(1, 1, kDayStart)}), invalid},
      {"ready_with_retry", reply(4, {}, 1, 5), invalid},
      {"bad_source", reply(4, {}, 3), invalid},
      {"outside_the_day", reply(4, {cloud(1, 1, kDayStart - 1)}), invalid},
      {"repeated_record", reply(4, {cloud(1, 1, kDayStart), cloud(1, 2, kDayStart)}), invalid},
      {"service_down", std::unexpected(CommandError{"transport_error", "网络/IO：down"}),
       R"({"code":"transport_error","message":"网络/IO：down"})"},
      {"empty", reply(5, {}), R"({"state":"empty","source":"archive","retry_after_seconds":0,"returned_record_count":0})"},
      {"ready", reply(4, {cloud(1, 1, kDayStart), cloud(2, 2, kDayStart + 3600)}, 2),
       R"({"state":"ready","source":"snapshot","retry_after_seconds":0,"returned_record_count":2})"},
  };
  for (const auto& c : cases) answers.push_back(c.answer);
  for (const auto& c : cases) EXPECT_EQ(restore("2024-05-01"), c.want) << c.name;
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages WHERE local_dirty = 0"), 2);
  // READY is final: answered locally, the service is not asked.
  EXPECT_EQ(restore("2024-05-01"), R"({"state":"ready","source":"archive","retry_after_seconds":0,"returned_record_count":2})");
  EXPECT_EQ(calls, static_cast<int>(std::size(cases)));
  EXPECT_EQ(restore("2024-5-01"), R"({"code":"invalid_argument","message":"business_date 期望有效 YYYY-MM-DD"})");
}

}  // namespace
}  // namespace sorvane::focus::commands
