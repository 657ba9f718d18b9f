#pragma once
// JSON forms of the objects the focus commands hand to the pages. Written
// only; every key always, absent values as null, in the order declared.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/focus/model/restore_forms.hpp"
#include "kernel/json/codec.hpp"

namespace sorvane::focus {

// ---- Status texts ----

enum class FocusStatus : std::uint8_t { focusing, idle, afk, unknown };
constexpr auto json_form(json::Tag<FocusStatus>) {
  using E = FocusStatus;
  return json::unit_enum<E>("DisplayFocusStatus",
                            {{"focusing", E::focusing}, {"idle", E::idle}, {"afk", E::afk}, {"unknown", E::unknown}});
}

enum class FocusSyncPhase : std::uint8_t { unknown, running, waiting, backoff, paused, stopped };
constexpr auto json_form(json::Tag<FocusSyncPhase>) {
  using E = FocusSyncPhase;
  return json::unit_enum<E>("FocusSyncPhase", {{"unknown", E::unknown},
                                               {"running", E::running},
                                               {"waiting", E::waiting},
                                               {"backoff", E::backoff},
                                               {"paused", E::paused},
                                               {"stopped", E::stopped}});
}

enum class FocusSyncReason : std::uint8_t {
  no_token,
  network,
  unauthorized,
  permission_denied,
  local_error,
  invalid_response,
  server_error,
  retryable_rejection,
  cursor_reset,
};
constexpr auto json_form(json::Tag<FocusSyncReason>) {
  using E = FocusSyncReason;
  return json::unit_enum<E>("FocusSyncReason", {{"no_token", E::no_token},
                                                {"network", E::network},
                                                {"unauthorized", E::unauthorized},
                                                {"permission_denied", E::permission_denied},
                                                {"local_error", E::local_error},
                                                {"invalid_response", E::invalid_response},
                                                {"server_error", E::server_error},
                                                {"retryable_rejection", E::retryable_rejection},
                                                {"cursor_reset", E::cursor_reset}});
}
// The reason's text as a JSON string value, e.g. "\"no_token\"".
std::string sync_reason_text(FocusSyncReason reason);

enum class FocusSyncStep : std::uint8_t { receive, upload };
constexpr auto json_form(json::Tag<FocusSyncStep>) {
  using E = FocusSyncStep;
  return json::unit_enum<E>("FocusSyncStep", {{"receive", E::receive}, {"upload", E::upload}});
}

// The sync loop's state; "step" is left out when unset.
struct FocusSyncRuntime {
  FocusSyncPhase phase = FocusSyncPhase::unknown;
  std::optional<FocusSyncReason> reason;
  std::optional<FocusSyncStep> step;
  bool operator==(const FocusSyncRuntime&) const = default;
};
constexpr auto json_form(json::Tag<FocusSyncRuntime>) {
  using T = FocusSyncRuntime;
  return json::record<T>("struct FocusSyncRuntimeDto", json::field<&T::phase>("phase"),
                         json::field<&T::reason>("reason"), json::field<&T::step>("step", json::skip_if_none));
}

enum class TagProjectionState : std::uint8_t { ready, empty, decrypt_pending, degraded };
constexpr auto json_form(json::Tag<TagProjectionState>) {
  using E = TagProjectionState;
  return json::unit_enum<E>("TagProjectionState", {{"ready", E::ready},
                                                   {"empty", E::empty},
                                                   {"decrypt_pending", E::decrypt_pending},
                                                   {"degraded", E::degraded}});
}

// ---- List entries ----

struct DeviceSeconds {
  std::string device_id;
  std::int64_t total_seconds = 0;
  bool operator==(const DeviceSeconds&) const = default;
};
constexpr auto json_form(json::Tag<DeviceSeconds>) {
  return json::record<DeviceSeconds>("struct DeviceSeconds", json::field<&DeviceSeconds::device_id>("device_id"),
                                     json::field<&DeviceSeconds::total_seconds>("total_seconds"));
}

struct AppUsageRow {
  std::string bundle_id;
  std::string display_name;
  std::string app_category;
  std::int64_t total_seconds = 0;
  std::vector<DeviceSeconds> per_device;
  bool operator==(const AppUsageRow&) const = default;
};
constexpr auto json_form(json::Tag<AppUsageRow>) {
  using T = AppUsageRow;
  return json::record<T>("struct AppUsageRow", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::display_name>("display_name"), json::field<&T::app_category>("app_category"),
                         json::field<&T::total_seconds>("total_seconds"), json::field<&T::per_device>("per_device"));
}

// One application of a bucket.
struct BucketApp {
  std::string bundle_id;
  std::int64_t total_seconds = 0;
  std::vector<DeviceSeconds> per_device;
  bool operator==(const BucketApp&) const = default;
};
constexpr auto json_form(json::Tag<BucketApp>) {
  using T = BucketApp;
  return json::record<T>("struct UsageSummaryApp", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::total_seconds>("total_seconds"), json::field<&T::per_device>("per_device"));
}

struct ConfiguredTag {
  std::string id;
  std::string name;
  std::string color_hex;
  std::string icon_id;
  std::optional<std::string> matched_rule_id;
  bool operator==(const ConfiguredTag&) const = default;
};
constexpr auto json_form(json::Tag<ConfiguredTag>) {
  using T = ConfiguredTag;
  return json::record<T>("struct ConfiguredTag", json::field<&T::id>("id"), json::field<&T::name>("name"),
                         json::field<&T::color_hex>("color_hex"), json::field<&T::icon_id>("icon_id"),
                         json::field<&T::matched_rule_id>("matched_rule_id"));
}

struct TagGroupApp {
  std::string bundle_id;
  std::string display_name;
  std::int64_t total_seconds = 0;
  bool operator==(const TagGroupApp&) const = default;
};
constexpr auto json_form(json::Tag<TagGroupApp>) {
  using T = TagGroupApp;
  return json::record<T>("struct TagGroupApp", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::display_name>("display_name"),
                         json::field<&T::total_seconds>("total_seconds"));
}

struct TagGroup {
  std::optional<ConfiguredTag> tag;  // none: the group without a tag
  std::int64_t total_seconds = 0;
  std::vector<TagGroupApp> per_app;
  bool operator==(const TagGroup&) const = default;
};
constexpr auto json_form(json::Tag<TagGroup>) {
  using T = TagGroup;
  return json::record<T>("struct UsageSummaryTagGroup", json::field<&T::tag>("tag"),
                         json::field<&T::total_seconds>("total_seconds"), json::field<&T::per_app>("per_app"));
}

struct UsageBucket {
  std::string bucket;
  std::int64_t total_seconds = 0;
  std::int64_t focus_seconds = 0;
  std::vector<DeviceSeconds> per_device;
  std::vector<BucketApp> per_app;
  std::vector<TagGroup> tag_groups;
  bool operator==(const UsageBucket&) const = default;
};
constexpr auto json_form(json::Tag<UsageBucket>) {
  using T = UsageBucket;
  return json::record<T>("struct UsageBucket", json::field<&T::bucket>("bucket"),
                         json::field<&T::total_seconds>("total_seconds"),
                         json::field<&T::focus_seconds>("focus_seconds"), json::field<&T::per_device>("per_device"),
                         json::field<&T::per_app>("per_app"), json::field<&T::tag_groups>("tag_groups"));
}

struct TimelineBlock {
  std::string id;
  std::string client_event_id;
  std::string device_id;
  std::string bundle_id;
  std::string display_name;
  std::string app_category;
  std::optional<ConfiguredTag> activity_tag;
  std::string window_title;
  std::string document_name;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_seconds = 0;
  bool sync_rejected = false;
  std::optional<std::string> reject_reason;
  bool operator==(const TimelineBlock&) const = default;
};
constexpr auto json_form(json::Tag<TimelineBlock>) {
  using T = TimelineBlock;
  return json::record<T>(
      "struct TimelineBlock", json::field<&T::id>("id"), json::field<&T::client_event_id>("client_event_id"),
      json::field<&T::device_id>("device_id"), json::field<&T::bundle_id>("bundle_id"),
      json::field<&T::display_name>("display_name"), json::field<&T::app_category>("app_category"),
      json::field<&T::activity_tag>("activity_tag"), json::field<&T::window_title>("window_title"),
      json::field<&T::document_name>("document_name"), json::field<&T::started_at>("started_at"),
      json::field<&T::ended_at>("ended_at"), json::field<&T::duration_seconds>("duration_seconds"),
      json::field<&T::sync_rejected>("sync_rejected"), json::field<&T::reject_reason>("reject_reason"));
}

struct AttributionShare {
  std::string record_id;
  std::string device_id;
  std::int64_t attributed_ms = 0;
  bool operator==(const AttributionShare&) const = default;
};
constexpr auto json_form(json::Tag<AttributionShare>) {
  using T = AttributionShare;
  return json::record<T>("struct AttributionShare", json::field<&T::record_id>("record_id"),
                         json::field<&T::device_id>("device_id"), json::field<&T::attributed_ms>("attributed_ms"));
}

struct AttributionSlice {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t run_offset_ms = 0;
  std::vector<AttributionShare> shares;
  bool operator==(const AttributionSlice&) const = default;
};
constexpr auto json_form(json::Tag<AttributionSlice>) {
  using T = AttributionSlice;
  return json::record<T>("struct AttributionSlice", json::field<&T::start_ms>("start_ms"),
                         json::field<&T::end_ms>("end_ms"), json::field<&T::run_offset_ms>("run_offset_ms"),
                         json::field<&T::shares>("shares"));
}

struct RecordDevice {
  std::string device_id;
  bool is_current = false;
  std::optional<std::string> first_seen_at;
  std::optional<std::string> last_seen_at;
  bool operator==(const RecordDevice&) const = default;
};
constexpr auto json_form(json::Tag<RecordDevice>) {
  using T = RecordDevice;
  return json::record<T>("struct RecordDevice", json::field<&T::device_id>("device_id"),
                         json::field<&T::is_current>("is_current"), json::field<&T::first_seen_at>("first_seen_at"),
                         json::field<&T::last_seen_at>("last_seen_at"));
}

struct DayTotals {
  std::string day;
  std::uint64_t active_seconds = 0;
  std::uint64_t focus_seconds = 0;
  bool operator==(const DayTotals&) const = default;
};
constexpr auto json_form(json::Tag<DayTotals>) {
  using T = DayTotals;
  return json::record<T>("struct DayTotals", json::field<&T::day>("day"),
                         json::field<&T::active_seconds>("active_seconds"),
                         json::field<&T::focus_seconds>("focus_seconds"));
}

struct FocusSecondsEntry {
  std::string key;
  std::uint64_t focus_seconds = 0;
  bool operator==(const FocusSecondsEntry&) const = default;
};
constexpr auto json_form(json::Tag<FocusSecondsEntry>) {
  using T = FocusSecondsEntry;
  return json::record<T>("struct FocusSecondsEntry", json::field<&T::key>("key"),
                         json::field<&T::focus_seconds>("focus_seconds"));
}

struct TopSpan {
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::int64_t seconds = 0;
  std::string date;
  bool operator==(const TopSpan&) const = default;
};
constexpr auto json_form(json::Tag<TopSpan>) {
  using T = TopSpan;
  return json::record<T>("struct TopSpan", json::field<&T::started_at_ms>("started_at_ms"),
                         json::field<&T::ended_at_ms>("ended_at_ms"), json::field<&T::seconds>("seconds"),
                         json::field<&T::date>("date"));
}

struct DocumentGroupRow {
  std::string group_id;
  bool unsaved = false;
  std::string bundle_id;
  std::string app_display_name;
  std::string document_name;
  std::int64_t total_seconds = 0;
  std::uint64_t segment_count = 0;
  std::string first_date;
  std::string last_date;
  std::vector<TopSpan> top_spans;
  bool operator==(const DocumentGroupRow&) const = default;
};
constexpr auto json_form(json::Tag<DocumentGroupRow>) {
  using T = DocumentGroupRow;
  return json::record<T>("struct DocumentGroupRow", json::field<&T::group_id>("group_id"),
                         json::field<&T::unsaved>("unsaved"), json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::app_display_name>("app_display_name"),
                         json::field<&T::document_name>("document_name"),
                         json::field<&T::total_seconds>("total_seconds"),
                         json::field<&T::segment_count>("segment_count"), json::field<&T::first_date>("first_date"),
                         json::field<&T::last_date>("last_date"), json::field<&T::top_spans>("top_spans"));
}

struct KnownAppDto {
  std::string bundle_id;
  std::string display_name;
  std::int64_t total_seconds = 0;
  std::optional<std::string> icon_theme_color;
  bool documents_by_default = false;
  bool titles_by_default = false;
  bool operator==(const KnownAppDto&) const = default;
};
constexpr auto json_form(json::Tag<KnownAppDto>) {
  using T = KnownAppDto;
  return json::record<T>("struct KnownAppDto", json::field<&T::bundle_id>("bundle_id"),
                         json::field<&T::display_name>("display_name"),
                         json::field<&T::total_seconds>("total_seconds"),
                         json::field<&T::icon_theme_color>("icon_theme_color"),
                         json::field<&T::documents_by_default>("documents_by_default"),
                         json::field<&T::titles_by_default>("titles_by_default"));
}

// ---- Whole replies ----

struct FocusSyncStatus {
  std::int64_t pending = 0;
  std::int64_t rejected = 0;
  std::int64_t local_only = 0;
  std::string cursor;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> last_success_at;
  FocusSyncRuntime runtime;
};
constexpr auto json_form(json::Tag<FocusSyncStatus>) {
  using T = FocusSyncStatus;
  return json::record<T>("struct FocusSyncStatus", json::field<&T::pending>("pending"),
                         json::field<&T::rejected>("rejected"), json::field<&T::local_only>("local_only"),
                         json::field<&T::cursor>("cursor"), json::field<&T::last_attempt_at>("last_attempt_at"),
                         json::field<&T::last_success_at>("last_success_at"), json::field<&T::runtime>("runtime"));
}

struct PeriodTotals {
  std::vector<DayTotals> days;
  std::uint64_t active_seconds = 0;
  std::uint64_t focus_seconds = 0;
  bool operator==(const PeriodTotals&) const = default;
};
constexpr auto json_form(json::Tag<PeriodTotals>) {
  using T = PeriodTotals;
  return json::record<T>("struct PeriodTotals", json::field<&T::days>("days"),
                         json::field<&T::active_seconds>("active_seconds"),
                         json::field<&T::focus_seconds>("focus_seconds"));
}

struct ArchivedDayRestoreReply {
  RestoreState state = RestoreState::cold;
  RestoreSource source = RestoreSource::archive;
  std::int32_t retry_after_seconds = 0;
  std::int64_t returned_record_count = 0;
};
constexpr auto json_form(json::Tag<ArchivedDayRestoreReply>) {
  using T = ArchivedDayRestoreReply;
  return json::record<T>("struct ArchivedDayRestoreReply", json::field<&T::state>("state"),
                         json::field<&T::source>("source"),
                         json::field<&T::retry_after_seconds>("retry_after_seconds"),
                         json::field<&T::returned_record_count>("returned_record_count"));
}

struct KnownAppsReply {
  std::vector<KnownAppDto> apps;
  bool catalog_changed = false;
};
constexpr auto json_form(json::Tag<KnownAppsReply>) {
  using T = KnownAppsReply;
  return json::record<T>("struct KnownAppsReply", json::field<&T::apps>("apps"),
                         json::field<&T::catalog_changed>("catalog_changed"));
}

// {"status":"saved","path":..} or {"status":"cancelled"}.
struct ScreenshotCopyReply {
  std::string status;
  std::optional<std::string> path;
  static ScreenshotCopyReply saved(std::string path) { return {"saved", std::move(path)}; }
  static ScreenshotCopyReply cancelled() { return {"cancelled", std::nullopt}; }
};
constexpr auto json_form(json::Tag<ScreenshotCopyReply>) {
  using T = ScreenshotCopyReply;
  return json::record<T>("struct ScreenshotCopyReply", json::field<&T::status>("status"),
                         json::field<&T::path>("path", json::skip_if_none));
}

struct UsageSummary {
  std::string from_date;
  std::string to_date;
  std::string bucket;
  std::int64_t total_seconds = 0;
  std::int64_t focus_seconds = 0;
  std::int64_t tag_resolver_generation = 0;
  TagProjectionState tag_projection_state = TagProjectionState::ready;
  std::vector<ConfiguredTag> configured_tags;
  std::vector<DeviceSeconds> per_device;
  std::vector<AppUsageRow> per_app;
  std::vector<TagGroup> tag_groups;
  std::vector<UsageBucket> series;
};
constexpr auto json_form(json::Tag<UsageSummary>) {
  using T = UsageSummary;
  return json::record<T>(
      "struct UsageSummary", json::field<&T::from_date>("from_date"), json::field<&T::to_date>("to_date"),
      json::field<&T::bucket>("bucket"), json::field<&T::total_seconds>("total_seconds"),
      json::field<&T::focus_seconds>("focus_seconds"),
      json::field<&T::tag_resolver_generation>("tag_resolver_generation"),
      json::field<&T::tag_projection_state>("tag_projection_state"),
      json::field<&T::configured_tags>("configured_tags"), json::field<&T::per_device>("per_device"),
      json::field<&T::per_app>("per_app"), json::field<&T::tag_groups>("tag_groups"), json::field<&T::series>("series"));
}

struct TimelineRange {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t tag_resolver_generation = 0;
  TagProjectionState tag_projection_state = TagProjectionState::ready;
  std::vector<TimelineBlock> blocks;
  std::vector<AttributionSlice> attribution_slices;
};
constexpr auto json_form(json::Tag<TimelineRange>) {
  using T = TimelineRange;
  return json::record<T>("struct TimelineRange", json::field<&T::start_ms>("start_ms"),
                         json::field<&T::end_ms>("end_ms"),
                         json::field<&T::tag_resolver_generation>("tag_resolver_generation"),
                         json::field<&T::tag_projection_state>("tag_projection_state"),
                         json::field<&T::blocks>("blocks"),
                         json::field<&T::attribution_slices>("attribution_slices"));
}

}  // namespace sorvane::focus
