#include <gtest/gtest.h>

#include "feature/focus/model/organize_items.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "feature/focus/model/restore_forms.hpp"
#include "feature/focus/model/spool_record.hpp"

namespace sorvane::focus {
namespace {

const char kId[] = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

std::string record_text(std::string_view extra = "") {
  return std::string(R"({"v":1,"id":")") + kId +
         R"(","start":[1700000000,5],"end":[1700000060,0],"title":{"c":"Yw==","n":"bg==","k":3})" +
         std::string(extra) + "}";
}

TEST(FocusForms, SpoolRecordWritesEveryKeyAndReadsBack) {
  SpoolRecord r;
  r.id = *ids::Uuid::parse(kId);
  r.start = {1'700'000'000, 5};
  r.end = {1'700'000'060, 0};
  r.title = {"Yw==", "bg==", 3};
  EXPECT_EQ(json::encode(r), record_text(R"(,"reward":null,"room":null,"room_auth":false,"name":null,"exe":null)"));

  r.name = StoredName{"code.exe", "Code", true, false, true, false, std::nullopt};
  r.room = r.id;
  r.reward = -4;
  const std::string text = json::encode(r);
  EXPECT_NE(text.find(R"("name":{"bundle":"code.exe","display":"Code","provisional":true,"focus":false,)"
                      R"("documents":true,"titles":false,"path":null})"),
            std::string::npos);
  EXPECT_EQ(*json::decode<SpoolRecord>(text), r);
}

TEST(FocusForms, SpoolRecordReaderIsStrictWhereItMatters) {
  auto plain = json::decode<SpoolRecord>(record_text(R"(,"later_key":{"x":[1,2]})"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->name);
  EXPECT_FALSE(plain->exe);
  EXPECT_FALSE(plain->room_auth);
  EXPECT_TRUE(json::decode<SpoolRecord>(record_text() + " \n"));
  EXPECT_EQ(json::decode<SpoolRecord>(R"({"v":1,"v":1})").error().text().find("duplicate field"), 0u);

  const std::string unreadable[] = {
      record_text(R"(,"room_auth":null)"),
      record_text(R"(,"id":")") + kId + "\"",
      record_text() + "x",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":{"s":1},"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":5,"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":[1],"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":[1,2,3],"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":[-1,0],"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"id":")" + std::string(kId) + R"(","start":[1,0],"end":[1,0],"title":{"c":"","n":"","k":2147483648}})",
      R"({"v":1,"id":"not-a-uuid","start":[1,0],"end":[1,0],"title":{"c":"","n":"","k":1}})",
      R"({"v":1,"start":[1,0],"end":[1,0],"title":{"c":"","n":"","k":1}})",
  };
  for (const std::string& text : unreadable) EXPECT_FALSE(json::decode<SpoolRecord>(text)) << text;

  EXPECT_EQ(json::decode<SpoolVersion>(R"({"x":[],"v":2})")->v, 2u);
  EXPECT_FALSE(json::decode<SpoolVersion>(R"({"v":4294967296})"));
  EXPECT_FALSE(json::decode<SpoolVersion>(R"({"v":1.0})"));
}

TEST(FocusForms, ReplyObjects) {
  FocusSyncStatus status;
  status.cursor = "c1";
  EXPECT_EQ(json::encode(status),
            R"({"pending":0,"rejected":0,"local_only":0,"cursor":"c1","last_attempt_at":null,"last_success_at":null,)"
            R"("runtime":{"phase":"unknown","reason":null}})");
  status.runtime = {FocusSyncPhase::backoff, FocusSyncReason::network, FocusSyncStep::upload};
  EXPECT_NE(json::encode(status).find(R"("runtime":{"phase":"backoff","reason":"network","step":"upload"})"),
            std::string::npos);

  EXPECT_EQ(json::encode(KnownAppsReply{{{"a.exe", "A", 5, std::nullopt, true, false}}, true}),
            R"({"apps":[{"bundle_id":"a.exe","display_name":"A","total_seconds":5,"icon_theme_color":null,)"
            R"("documents_by_default":true,"titles_by_default":false}],"catalog_changed":true})");
  EXPECT_EQ(json::encode(ScreenshotCopyReply::cancelled()), R"({"status":"cancelled"})");
  EXPECT_EQ(json::encode(ScreenshotCopyReply::saved("/tmp/a.jpg")), R"({"status":"saved","path":"/tmp/a.jpg"})");
  EXPECT_EQ(json::encode(ArchivedDayRestoreReply{RestoreState::restoring, RestoreSource::snapshot, -1, 3}),
            R"({"state":"restoring","source":"snapshot","retry_after_seconds":-1,"returned_record_count":3})");
  EXPECT_EQ(json::encode(PeriodTotals{{{"2024-05-01", 60, 30}}, 60, 30}),
            R"({"days":[{"day":"2024-05-01","active_seconds":60,"focus_seconds":30}],"active_seconds":60,)"
            R"("focus_seconds":30})");

  UsageSummary summary;
  summary.bucket = "day";
  summary.tag_groups.push_back({std::nullopt, 3, {{"a.exe", "A", 3}}});
  UsageBucket bucket{"2024-05-01", 3, 1, {{"d", 3}}, {{"a.exe", 3, {{"d", 3}}}}, {}};
  summary.series.push_back(bucket);
  EXPECT_EQ(json::encode(summary),
            R"({"from_date":"","to_date":"","bucket":"day","total_seconds":0,"focus_seconds":0,)"
            R"("tag_resolver_generation":0,"tag_projection_state":"ready","configured_tags":[],"per_device":[],)"
            R"("per_app":[],"tag_groups":[{"tag":null,"total_seconds":3,"per_app":[{"bundle_id":"a.exe",)"
            R"("display_name":"A","total_seconds":3}]}],"series":[{"bucket":"2024-05-01","total_seconds":3,)"
            R"("focus_seconds":1,"per_device":[{"device_id":"d","total_seconds":3}],"per_app":[{"bundle_id":)"
            R"("a.exe","total_seconds":3,"per_device":[{"device_id":"d","total_seconds":3}]}],"tag_groups":[]}]})");

  TimelineBlock block;
  block.activity_tag = ConfiguredTag{"t", "Work", "#112233", "briefcase", std::nullopt};
  const std::string b = json::encode(block);
  EXPECT_NE(b.find(R"("activity_tag":{"id":"t","name":"Work","color_hex":"#112233","icon_id":"briefcase",)"
                   R"("matched_rule_id":null})"),
            std::string::npos);
  EXPECT_TRUE(b.ends_with(R"("sync_rejected":false,"reject_reason":null})"));
  EXPECT_EQ(json::encode(FocusStatus::afk), R"("afk")");
}

TEST(FocusForms, RestoreAndBackupForms) {
  EXPECT_EQ(serialize_local_backup_status(local_backup_status_view({4, std::nullopt, 1, 2, 3})),
            R"({"state":"stopped","reason":null,"done":1,"total":2,"stored":3})");
  EXPECT_EQ(local_backup_status_view({1, "net", 0, 0, 0}).state, "running");
  EXPECT_EQ(serialize_local_backup_summary(local_backup_summary(0, std::nullopt, std::nullopt, 0)),
            R"({"pending_count":0,"earliest_date":null,"latest_date":null,"backed_up_count":0})");
  EXPECT_EQ(local_backup_summary(2, "2024-05-01T20:00:00Z", "2024-05-01T10:00:00Z", 1).earliest_date, "2024-05-02");
}

TEST(FocusForms, OrganizeItems) {
  OrganizeRuleItem rule{"i1", OrganizeNewTag{"ai-1"}, RuleOperator::contains, "draft", "a.exe", "A", std::nullopt};
  EXPECT_EQ(json::encode(rule),
            R"({"item_id":"i1","target":{"kind":"new","temp_id":"ai-1"},"operator":"contains","value":"draft",)"
            R"("app_scope_bundle_id":"a.exe","app_display_name":"A","app_tag_id":null})");
  OrganizeMoveItem move{"i2", "a.exe", "A", "t0", OrganizeExistingTag{"t1"}};
  OrganizeAssignItem assign{"i2", "a.exe", "A", OrganizeExistingTag{"t1"}};
  EXPECT_EQ(json::encode(move),
            R"({"item_id":"i2","bundle_id":"a.exe","display_name":"A","from_tag_id":"t0",)"
            R"("target":{"kind":"existing","tag_id":"t1"}})");
  EXPECT_EQ(json::encode(assign), R"({"item_id":"i2","bundle_id":"a.exe","display_name":"A",)"
                                  R"("target":{"kind":"existing","tag_id":"t1"}})");
}

}  // namespace
}  // namespace sorvane::focus
