#include <gtest/gtest.h>

#include "feature/focus/model/presets.hpp"
#include "feature/focus/model/synced_record.hpp"
#include "feature/focus/model/title_rules.hpp"

namespace sorvane::focus {
namespace {

v1::CloudAppUsageRecord good_record(std::int64_t seq = 5) {
  v1::AppUsageRecord r;
  r.id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  r.client_event_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  r.device_id = "{11111111-2222-4333-8444-555555555555}";
  r.bundle_id = "code.exe";
  r.started_at = proto::Timestamp{1'714'521'600, 0};  // 2024-05-01T00:00:00Z
  r.ended_at = proto::Timestamp{1'714'521'660, 5'000'000};
  r.duration_seconds = 0;
  r.window_title = v1::EncryptedBlob{{1, 2}, {3}, 4, ""};
  r.document_name = v1::EncryptedBlob{{5}, {6}, 4, ""};
  return v1::CloudAppUsageRecord{r, seq};
}

TEST(FocusRecords, DecodesSyncedRecordsFieldByField) {
  auto ok = decode_synced_usage_record(good_record());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->started_at_text, "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(ok->ended_at_text, "2024-05-01T00:01:00.005Z");
  EXPECT_EQ(ok->device_id.to_string(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(ok->dek_version, 4);
  EXPECT_FALSE(ok->room_id);

  struct Case {
    void (*spoil)(v1::CloudAppUsageRecord&);
    std::string_view error;
  };
  const Case cases[] = {
      {[](auto& r) { r.sync_seq = 0; }, "sync_seq 必须为正数"},
      {[](auto& r) { r.record.reset(); }, "record 缺失"},
      {[](auto& r) { r.record->id = "00000000-0000-0000-0000-000000000000"; }, "id 不是有效非零 UUID"},
      {[](auto& r) { r.record->client_event_id = " 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"; },
       "client_event_id 不是有效非零 UUID"},
      {[](auto& r) { r.record->device_id = ""; }, "device_id 不是有效非零 UUID"},
      {[](auto& r) { r.record->bundle_id = ""; }, "bundle_id 为空"},
      {[](auto& r) { r.record->duration_seconds = -1; }, "duration_seconds 为负"},
      {[](auto& r) { r.record->started_at.reset(); }, "started_at 缺失"},
      {[](auto& r) { r.record->started_at->nanos = 1'000'000'000; }, "started_at.nanos 越界"},
      {[](auto& r) { r.record->ended_at->nanos = -1; }, "ended_at.nanos 越界"},
      {[](auto& r) { r.record->ended_at->seconds = INT64_MAX; }, "ended_at 越界"},
      {[](auto& r) { r.record->ended_at = r.record->started_at; }, "started_at 必须早于 ended_at"},
      {[](auto& r) { r.record->window_title.reset(); }, "window_title 缺失"},
      {[](auto& r) { r.record->document_name.reset(); }, "document_name 缺失"},
      {[](auto& r) { r.record->document_name->dek_version = 3; }, "两段密文的 dek_version 不一致"},
      {[](auto& r) { r.record->room_id = "room-1"; }, "room_id 不是有效非零 UUID"},
  };
  for (const Case& c : cases) {
    auto r = good_record();
    c.spoil(r);
    auto d = decode_synced_usage_record(r);
    ASSERT_FALSE(d) << c.error;
    EXPECT_EQ(d.error().text, c.error);
  }
  auto with_room = good_record();
  with_room.record->room_id = "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8";
  EXPECT_TRUE(decode_synced_usage_record(with_room)->room_id);
}

TEST(FocusRecords, HistoryDayReplyIsCheckedAsAWhole) {
  const UtcInstant day_start{1'714'521'600, 0};
  const UtcInstant day_end{1'714'521'600 + 86'400, 0};
  auto second = good_record(6);
  second.record->id = "77e55044-10b1-426f-9247-bb680e5fe0c8";
  second.record->client_event_id = "0290a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  HistoryDaySeen seen;
  auto both = check_history_day_records({good_record(), second}, day_start, day_end, seen);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);

  auto refused = [&](std::vector<v1::CloudAppUsageRecord> records) {
    HistoryDaySeen fresh;
    auto r = check_history_day_records(records, day_start, day_end, fresh);
    return !r && r.error() == "invalid history day response";
  };
  auto same_id = second;
  same_id.record->id = good_record().record->id;
  auto same_event = second;
  same_event.record->client_event_id = good_record().record->client_event_id;
  auto same_seq = second;
  same_seq.sync_seq = 5;
  auto at_end = good_record();
  at_end.record->started_at->seconds = day_end.seconds;
  at_end.record->ended_at->seconds = day_end.seconds + 5;
  auto bad = good_record();
  bad.record->bundle_id.clear();
  EXPECT_TRUE(refused({good_record(), same_id}));
  EXPECT_TRUE(refused({good_record(), same_event}));
  EXPECT_TRUE(refused({good_record(), same_seq}));
  EXPECT_TRUE(refused({at_end}));
  EXPECT_TRUE(refused({good_record(), bad}));
  HistoryDaySeen fresh;
  EXPECT_TRUE(check_history_day_records({}, day_start, day_end, fresh)->empty());
}

TEST(FocusRecords, UsageRowsPresetsAndIdentityLookups) {
  auto rows = build_app_usage_rows({{"pycharm64.exe", {{"d1", 1500}, {"d2", 1500}}}, {"zz.exe", {{"d1", 10}}}},
                                   {{"pycharm64.exe", 3}}, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (AppUsageRow{"pycharm64.exe", "pycharm64.exe", "work", 3, {{"d1", 2}, {"d2", 1}}}));
  EXPECT_EQ(rows[1], (AppUsageRow{"zz.exe", "zz.exe", "unknown", 0, {{"d1", 0}}}));
  EXPECT_EQ(build_app_usage_rows({{"a", {}}}, {}, {{"a", "Alpha"}})[0].display_name, "Alpha");

  struct Case {
    std::string_view identity;
    std::optional<std::string_view> preset;
  };
  const Case cases[] = {
      {"C:\\tools\\bin\\pycharm64.exe", "starter-work"}, {"Photoshop.exe", "starter-art"},
      {"chrome.exe", std::nullopt},                     {"notepad.exe", std::nullopt},
      {"et.exe", std::nullopt},                         {"Kingsoft Office|ET.EXE", "starter-work"},
      {"code.exe.mui", "starter-work"},                 {"STEAM.EXE", "starter-entertainment"},
      {"acme|7zFM.exe", "starter-system"},              {"unknown.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    const StarterPreset* p = app_category_of(c.identity);
    EXPECT_EQ(p ? std::optional<std::string_view>(p->id) : std::nullopt, c.preset) << c.identity;
  }
  EXPECT_EQ(app_category_of("Photoshop.exe")->category, "work");
  EXPECT_EQ(starter_preset_entries({{" Krita.EXE ", "Krita"}, {"chrome.exe", "Chrome"}}),
            (std::vector<StarterPresetEntry>{{"krita.exe", "Krita", "starter-art"}}));

  const std::map<std::string, std::set<std::string>> merges{{"édit.exe", {"a"}}, {"two", {"a", "b"}}};
  EXPECT_EQ(sole_merge_target(merges, " ÉDIT.EXE "), "a");
  EXPECT_EQ(sole_merge_target(merges, "two"), std::nullopt);
  EXPECT_EQ(display_name_map({{"a", "1"}, {"a", "2"}}).at("a"), "2");
}

TEST(FocusRecords, WindowTitleAndDocumentChoices) {
  EXPECT_TRUE(is_chat_app("C:\\Apps\\WeChat.exe"));
  EXPECT_FALSE(is_chat_app("wechat.exe.bak"));
  EXPECT_TRUE(window_title_allowed({{"wechat.exe"}, {}}, " WeChat.exe"));
  EXPECT_FALSE(window_title_allowed({{"wechat.exe"}, {"wechat.exe"}}, "wechat.exe"));
  EXPECT_FALSE(window_title_allowed({}, "qq.exe"));
  EXPECT_TRUE(window_title_allowed({}, "code.exe"));

  std::vector<std::string> on, off;
  set_window_title_choice(on, off, "Code.exe", true);
  EXPECT_TRUE(on.empty() && off.empty());
  set_window_title_choice(on, off, "Code.exe", false);
  EXPECT_EQ(off, std::vector<std::string>{"code.exe"});
  set_window_title_choice(on, off, "code.exe", true);
  EXPECT_TRUE(off.empty());
  set_window_title_choice(on, off, "QQ.exe", true);
  EXPECT_EQ(on, std::vector<std::string>{"qq.exe"});
  set_window_title_choice(on, off, "  ", false);
  EXPECT_EQ(on.size() + off.size(), 1u);

  std::vector<std::string> enabled, disabled;
  set_document_app_choice(enabled, disabled, "tool.exe", false);
  EXPECT_EQ(disabled, std::vector<std::string>{"tool.exe"});
  set_document_app_choice(enabled, disabled, "tool.exe", true);
  EXPECT_EQ(enabled, std::vector<std::string>{"tool.exe"});
  EXPECT_TRUE(disabled.empty());
  set_document_app_choice(enabled, disabled, "WINWORD.EXE", true);
  EXPECT_EQ(enabled.size() + disabled.size(), 1u);
  set_document_app_choice(enabled, disabled, "winword.exe", false);
  EXPECT_EQ(disabled, std::vector<std::string>{"winword.exe"});

  struct Config {
    bool detect_audio_output_active = false, detect_audio_input_active = false, screenshot_enabled = false;
    int screenshot_filter_mode = 0;
    std::uint32_t screenshot_policy_version = 0, screenshot_consent_version = 0;
    std::vector<std::string> screenshot_blacklist, screenshot_whitelist, document_apps_enabled,
        document_apps_disabled, window_title_apps_on, window_title_apps_off;
  };
  struct DocChoice {
    std::string bundle_id;
    bool enabled;
  };
  struct TitleChoice {
    std::string bundle_id;
    bool record;
  };
  struct Args {
    std::optional<bool> detect_audio_output_active, detect_audio_input_active, screenshot_enabled;
    std::optional<int> screenshot_filter_mode;
    std::optional<std::vector<std::string>> screenshot_blacklist, screenshot_whitelist;
    std::optional<DocChoice> document_app;
    std::optional<TitleChoice> window_title_app;
  };
  Config c;
  apply_tracking_update(c, Args{.screenshot_enabled = false});
  EXPECT_EQ(c.screenshot_consent_version, 0u);
  apply_tracking_update(c, Args{.screenshot_enabled = true, .screenshot_filter_mode = 2,
                                .document_app = DocChoice{"x.exe", true}, .window_title_app = TitleChoice{"qq.exe", true}});
  EXPECT_EQ(c.screenshot_consent_version, 1u);
  EXPECT_EQ(c.screenshot_policy_version, 1u);
  EXPECT_EQ(c.document_apps_enabled, std::vector<std::string>{"x.exe"});
  EXPECT_EQ(c.window_title_apps_on, std::vector<std::string>{"qq.exe"});
}

}  // namespace
}  // namespace sorvane::focus

#include "feature/focus/model/usage_upload.hpp"

namespace sorvane::focus {
namespace {

TEST(FocusRecords, UsageRowsBecomeUploadRecords) {
  UsageRow row;
  row.id = *ids::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  row.client_event_id = row.id;
  row.bundle_id = "code.exe";
  row.started_at = "2024-05-01T00:00:00.250Z";
  row.ended_at = "2024-05-01T08:00:01+08:00";
  row.duration_seconds = 1;
  row.window_title_ciphertext = {1};
  row.document_name_nonce = {2};
  row.dek_version = 9;
  auto r = app_usage_from_row(row, {"title-label", "doc-label"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->started_at, (proto::Timestamp{1'714'521'600, 250'000'000}));
  EXPECT_EQ(r->ended_at, (proto::Timestamp{1'714'521'601, 0}));
  EXPECT_EQ(r->room_id, "");
  EXPECT_EQ(r->window_title, (v1::EncryptedBlob{{1}, {}, 9, "title-label"}));
  EXPECT_EQ(r->document_name, (v1::EncryptedBlob{{}, {2}, 9, "doc-label"}));
  row.room_id = row.id;
  EXPECT_EQ(app_usage_from_row(row, {})->room_id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  row.ended_at = "yesterday";
  EXPECT_EQ(app_usage_from_row(row, {}).error().display(),
            "focus db: 时间格式化失败: parse `yesterday`: input contains invalid characters");
}

}  // namespace
}  // namespace sorvane::focus
