#include "feature/records/db/synced_rows.hpp"

#include <gtest/gtest.h>

#include "feature/focus/db/testing.hpp"

namespace sorvane::records {
namespace {

using boost::asio::awaitable;
using focus::db::testing::FocusDbFixture;

focus::LocalUsageRecord record(int n, std::string start, std::string end, std::int32_t seconds) {
  focus::LocalUsageRecord r;
  const std::string id = "01900000-0000-7000-8000-00000000000" + std::to_string(n);
  r.id = *ids::Uuid::parse(id);
  r.client_event_id = r.id;
  r.device_id = *ids::Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
  r.bundle_id = "app.editor";
  r.started_at_text = std::move(start);
  r.ended_at_text = std::move(end);
  r.duration_seconds = seconds;
  r.window_title_ciphertext = {1};
  r.window_title_nonce = {2};
  r.document_name_ciphertext = {3};
  r.document_name_nonce = {4};
  r.dek_version = 1;
  return r;
}

TEST(ArchivedDay, StoresOnceKeepsLocalRowsAndRollsBackWithTheCaller) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto store = [&](std::vector<focus::LocalUsageRecord> rs, bool empty, bool marker,
                   std::function<db::Result<void>(db::Connection&, const StoredArchivedDay&)> then = nullptr) {
    return async::run_test(f.runtime(), [&]() -> awaitable<db::Result<StoredArchivedDay>> {
      co_return co_await store_archived_day_records(f.pool(), "2024-05-01", rs, empty, marker,
                                                    "2024-06-01T00:00:00.000Z", then);
    });
  };
  // A local pending row with the same client event id as record 2 stays as it is.
  f.add_usage("01900000-0000-7000-8000-000000000002", "aaaaaaaa-0000-4000-8000-000000000001", "app.editor",
              "2024-05-01T05:00:00.000Z", "2024-05-01T05:01:00.000Z", 1);
  const auto r1 = record(1, "2024-05-01T01:00:00.000Z", "2024-05-01T02:00:00.000Z", 3600);
  const auto r2 = record(2, "2024-05-01T03:00:00.000Z", "2024-05-01T04:00:00.000Z", 3600);

  // The caller's bookkeeping fails: nothing of the day is kept.
  auto failed = store({r1, r2}, false, true, [](db::Connection&, const StoredArchivedDay&) -> db::Result<void> {
    return std::unexpected(db::Error{db::ErrorKind::misuse, 1, 1, "bookkeeping failed", ""});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages"), 1);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM focus_archived_restore_days"), 0);

  // An EMPTY answer is replaced by the day's records later.
  auto empty = store({}, true, true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->marker, ArchivedDayMarker::empty);
  auto ready = store({r1, r2}, false, true);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->marker, ArchivedDayMarker::ready);
  EXPECT_EQ(ready->returned_record_count, 2);
  EXPECT_TRUE(ready->rows_changed);
  EXPECT_EQ(f.one<std::int64_t>("SELECT local_dirty FROM app_usages WHERE id = '01900000-0000-7000-8000-000000000001'"),
            0);
  EXPECT_EQ(f.one<std::string>("SELECT started_at FROM app_usages WHERE id = '01900000-0000-7000-8000-000000000002'"),
            "2024-05-01T05:00:00.000Z");
  // READY is final: the day is not written again.
  auto again = store({record(3, "2024-05-01T06:00:00.000Z", "2024-05-01T07:00:00.000Z", 3600)}, false, true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->rows_changed);
  EXPECT_EQ(f.one<std::int64_t>("SELECT COUNT(*) FROM app_usages"), 2);
}

TEST(SyncedRows, ConfirmedRowsFollowTheServiceUnlessTitlesWereCleared) {
  FocusDbFixture f;
  ASSERT_TRUE(f.open());
  auto upsert = [&](const focus::LocalUsageRecord& r) {
    auto c = db::Connection::open({.path = f.path(), .foreign_keys = true});
    return (*c)->run_blocking([&](db::Connection& k) { return upsert_synced_usage_row(k, r, "now"); }).value();
  };
  auto r = record(1, "2024-05-01T01:00:00.000Z", "2024-05-01T02:00:00.000Z", 3600);
  EXPECT_EQ(upsert(r), 1);
  EXPECT_EQ(upsert(r), 0);  // equal: not rewritten
  f.run("INSERT INTO meta VALUES ('window_title_cleared_through:app.editor', '2024-05-02T00:00:00.000Z')");
  r.window_title_ciphertext = {9};
  r.ended_at_text = "2024-05-01T02:30:00.000Z";
  r.duration_seconds = 5400;
  EXPECT_EQ(upsert(r), 1);
  EXPECT_EQ(f.one<std::string>("SELECT ended_at FROM app_usages"), "2024-05-01T02:30:00.000Z");
  EXPECT_EQ(f.one<std::string>("SELECT hex(window_title_ciphertext) FROM app_usages"), "01");
}

}  // namespace
}  // namespace sorvane::records
