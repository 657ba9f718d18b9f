#include "feature/focus/model/command_error.hpp"

#include <gtest/gtest.h>

#include "feature/focus/model/argument_checks.hpp"
#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::focus {
namespace {

CommandError invalid(std::string_view m) { return cmd_error_invalid_argument(m); }

TEST(FocusErrors, DatabaseErrorTextsAndDiagnostics) {
  db::Error sql;
  sql.message = "no such table: app_usages";
  EXPECT_EQ(FocusDbError(sql).display(), "focus db: sqlite: no such table: app_usages");
  EXPECT_TRUE(FocusDbError(sql).diagnostic().starts_with("Sqlite(\"no such table: app_usages"));
  EXPECT_EQ(FocusDbError::io("disk").display(), "focus db: io: disk");
  EXPECT_EQ(FocusDbError::time("t").display(), "focus db: 时间格式化失败: t");
  EXPECT_EQ(FocusDbError::invalid_uuid("u").display(), "focus db: 无效 UUID: u");
  EXPECT_EQ(FocusDbError::invalid_uuid("a\"b\\c").diagnostic(), R"(InvalidUuid("a\"b\\c"))");
  EXPECT_EQ(FocusDbError::io("x").diagnostic(), R"(Io("x"))");
  EXPECT_EQ(FocusDbError::time("y").diagnostic(), R"(Time("y"))");

  const CommandError from_migrator =
      cmd_error_focus_db(focus_db_error_from_migrator(migrator::MigrationError(migrator::InvalidMigration{"gap"})));
  EXPECT_EQ(from_migrator, (CommandError{"db_error", "focus db: io: sqlite migrator: invalid catalog: gap"}));
  EXPECT_EQ(json::encode(from_migrator),
            R"({"code":"db_error","message":"focus db: io: sqlite migrator: invalid catalog: gap"})");
  EXPECT_EQ(cmd_error_focus_not_ready().code, "not_ready");
}

TEST(FocusErrors, LayerConversions) {
  EXPECT_EQ(cmd_error_encryption({FocusSealError::KeyManager{"no key"}}).message, "focus enc: key_manager: no key");
  EXPECT_EQ(cmd_error_encryption({FocusSealError::Codec{"bad"}}).message, "focus enc: codec: bad");
  EXPECT_EQ(cmd_error_encryption({FocusSealError::Utf8{}}),
            (CommandError{"encryption_error", "focus enc: plaintext utf8 解码失败"}));

  using TE = transport::TransportError;
  struct Case {
    ArchivedRestoreError error;
    CommandError expected;
  };
  const Case cases[] = {
      {{TE{TE::Rpc{transport::RpcErrorCode::FailedPrecondition, "day_archived", "m"}}},
       {"day_archived", "RPC 失败 code=failed_precondition reason=Some(\"day_archived\")"}},
      {{TE{TE::Rpc{transport::RpcErrorCode::Internal, std::nullopt, "m"}}},
       {"transport_error", "RPC 失败 code=internal reason=None"}},
      // A reason that is no plain tag never becomes the code.
      {{TE{TE::Rpc{transport::RpcErrorCode::Internal, "Bad Reason!", "m"}}},
       {"remote_error", "RPC 失败 code=internal reason=Some(\"Bad Reason!\")"}},
      {{TE{TE::Rpc{transport::RpcErrorCode::Internal, std::string(65, 'a'), "m"}}},
       {"remote_error", "RPC 失败 code=internal reason=Some(\"" + std::string(65, 'a') + "\")"}},
      {{TE{TE::Network{"reset"}}}, {"transport_error", "网络/IO：reset"}},
      {{TE{TE::Codec{"short"}}}, {"transport_error", "编解码：short"}},
      {invalid_history_day_response(), {"invalid_response", "invalid history day response"}},
      {{ArchivedRestoreError::InvalidBusinessDate{}}, {"invalid_argument", "business_date 期望有效 YYYY-MM-DD"}},
      {{ArchivedRestoreError::Cancelled{}}, {"cancelled", "历史记录恢复已取消"}},
      {{FocusDbError::io("x")}, {"db_error", "focus db: io: x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_error_archived_restore(c.error), c.expected);

  using HK = HistoryRestoreError::Kind;
  EXPECT_EQ(cmd_error_history_restore({HK::failure, "auth_error"}),
            (CommandError{"auth_error", "请登录后继续恢复历史"}));
  EXPECT_EQ(cmd_error_history_restore({HK::failure, "weird"}), (CommandError{"weird", "历史恢复未完成，请稍后重试"}));
  EXPECT_EQ(cmd_error_history_restore({HK::job_database, "", FocusDbError::io("secret path")}),
            (CommandError{"db_error", "无法读取或保存历史恢复进度"}));
  EXPECT_EQ(cmd_error_history_restore({HK::invalid_range}).message,
            "请选择最多 366 天、且早于最近 7 天热窗口的有效业务日范围");
  EXPECT_EQ(cmd_error_history_restore({HK::job_exists}).code, "history_job_exists");
}

TEST(FocusErrors, DayAndTimelineRanges) {
  EXPECT_TRUE(validate_day_range("2024-01-01", "2024-04-03"));
  EXPECT_EQ(validate_day_range("2024-01-01", "2024-04-04").error(), invalid("日期跨度超过 93 天上限"));
  EXPECT_EQ(validate_day_range("2024-01-02", "2024-01-01").error(), invalid("from_date 不得晚于 to_date"));
  EXPECT_TRUE(validate_day_range("2024-01-02", "2024-01-02"));
  EXPECT_EQ(validate_day_range("2024-1-01", "2024-01-02").error(), invalid("from_date/to_date 期望格式 YYYY-MM-DD"));
  EXPECT_EQ(validate_day_range("2024-13-01", "2024-01-02").error(), invalid("from_date 非法日期"));
  EXPECT_EQ(validate_day_range("2024-01-01", "2023-02-29").error(), invalid("to_date 非法日期"));

  EXPECT_EQ(*resolve_day_range_window("2024-05-01", "2024-05-02", 480),
            (UtcWindow{"2024-04-30T16:00:00.000Z", "2024-05-02T16:00:00.000Z"}));
  EXPECT_EQ(resolve_day_range_window("2024-05-01", "x", 0).error(), invalid("to_date 非法日期"));

  EXPECT_TRUE(validate_timeline_range(0, 172'800'000));
  EXPECT_EQ(validate_timeline_range(0, 172'800'001).error(), invalid("timeline range 最大为 48 小时"));
  EXPECT_EQ(validate_timeline_range(5, 5).error(), invalid("end_ms 必须大于 start_ms"));
  EXPECT_EQ(validate_timeline_range(INT64_MIN, 5).error(), invalid("timeline range 溢出"));
  EXPECT_EQ(validate_timeline_range(INT64_MAX - 5, INT64_MAX).error(), invalid("timestamp 超出可表示范围"));
}

TEST(FocusErrors, DeviceIdsAndSpans) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  auto set = to_sorted_string_set({"  67E55044-10B1-426F-9247-BB680E5FE0C8 ", "67e5504410b1426f9247bb680e5fe0c8",
                                   "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                   "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, std::set<std::string>{id});
  EXPECT_EQ(to_sorted_string_set({id, "abc"}).error(), invalid("device_ids 必须为 UUID 数组"));
  EXPECT_TRUE(normalize_device_ids({})->empty());
  EXPECT_EQ(*optional_device_id_set(std::nullopt), std::nullopt);

  EXPECT_TRUE(validate_local_spans({{0, 0}, {3, 9}}));
  EXPECT_EQ(validate_local_spans({{0, 1}, {-1, 5}}).error(), invalid("span 非法"));
  EXPECT_EQ(validate_local_spans({{5, 4}}).error(), invalid("span 非法"));
}

}  // namespace
}  // namespace sorvane::focus
