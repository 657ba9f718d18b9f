#include "kernel/json/codec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sorvane::json {
namespace fixtures {

// ---- declarations as feature code writes them ----

struct VisualBucketWindow {
  std::string key;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
constexpr auto json_form(Tag<VisualBucketWindow>) {
  using T = VisualBucketWindow;
  return record<T>("VisualBucketWindow", field<&T::key>("key"), field<&T::start_ms>("start_ms"),
                   field<&T::end_ms>("end_ms"));
}

struct UsageSummaryArgs {
  std::string from_date;
  std::string to_date;
  std::string bucket;
  std::int32_t utc_offset_minutes = 0;
  std::optional<std::vector<std::string>> device_ids;
  std::optional<std::vector<VisualBucketWindow>> visual_bucket_windows;
  std::vector<std::string> focus_bundle_ids;
};
constexpr auto json_form(Tag<UsageSummaryArgs>) {
  using T = UsageSummaryArgs;
  return record<T>("UsageSummaryArgs", field<&T::from_date>("from_date"), field<&T::to_date>("to_date"),
                   field<&T::bucket>("bucket"), field<&T::utc_offset_minutes>("utc_offset_minutes"),
                   field<&T::device_ids>("device_ids"),
                   field<&T::visual_bucket_windows>("visual_bucket_windows"),
                   field<&T::focus_bundle_ids>("focus_bundle_ids", defaulted));
}

enum class InstallMode { basic_ui, quiet, passive };
constexpr auto json_form(Tag<InstallMode>) {
  using E = InstallMode;
  return unit_enum<E>("WindowsUpdateInstallMode",
                      {{"basicUi", E::basic_ui}, {"quiet", E::quiet}, {"passive", E::passive}});
}

enum class FilterMode : std::uint8_t { blacklist, whitelist, global, unknown };
constexpr auto json_form(Tag<FilterMode>) {
  using E = FilterMode;
  return unit_enum<E>("ScreenshotFilterMode", {{"blacklist", E::blacklist},
                                               {"whitelist", E::whitelist},
                                               {"global", E::global},
                                               {"unknown", E::unknown}})
      .with_catch_all(E::unknown);
}

struct RecurrenceRule {
  std::string frequency;
  std::uint16_t interval = 0;
  std::vector<std::uint8_t> weekdays;
  std::optional<std::uint16_t> count;
  std::optional<std::string> until_date;
};
constexpr auto json_form(Tag<RecurrenceRule>) {
  using T = RecurrenceRule;
  return record<T>("RecurrenceRule", field<&T::frequency>("frequency"), field<&T::interval>("interval"),
                   field<&T::weekdays>("weekdays", defaulted), field<&T::count>("count", defaulted),
                   field<&T::until_date>("until_date", defaulted))
      .strict();
}

enum class PhaseType { work, feedback, wait };
constexpr auto json_form(Tag<PhaseType>) {
  using E = PhaseType;
  return unit_enum<E>("ProjectPhaseType", {{"work", E::work}, {"feedback", E::feedback}, {"wait", E::wait}});
}

// Defaulted fields before required ones must still be given as elements.
struct AddProjectStepArgs {
  std::string project_id;
  std::int64_t project_base_revision = 0;
  std::optional<std::string> project_base_content_hash;
  std::string title;
  PhaseType phase_type = PhaseType::work;
  std::optional<std::uint32_t> remaining_minutes;
  std::string notes;
};
constexpr auto json_form(Tag<AddProjectStepArgs>) {
  using T = AddProjectStepArgs;
  return record<T>("AddProjectStepArgs", field<&T::project_id>("project_id"),
                   field<&T::project_base_revision>("project_base_revision"),
                   field<&T::project_base_content_hash>("project_base_content_hash", defaulted),
                   field<&T::title>("title"), field<&T::phase_type>("phase_type", defaulted),
                   field<&T::remaining_minutes>("remaining_minutes", defaulted),
                   field<&T::notes>("notes", defaulted));
}

struct AttributionWindowArgs {
  std::string timezone;
  std::uint8_t day_start_hour = 0;
};
constexpr auto json_form(Tag<AttributionWindowArgs>) {
  using T = AttributionWindowArgs;
  return record<T>("AttributionWindowArgs", field<&T::timezone>("timezone"),
                   field<&T::day_start_hour>("day_start_hour", defaulted));
}

struct UsageDayArgs {
  std::string date;
  AttributionWindowArgs window;
  std::optional<bool> refresh;
};
constexpr auto json_form(Tag<UsageDayArgs>) {
  using T = UsageDayArgs;
  return record<T>("UsageDayArgs", field<&T::date>("date"), flatten<&T::window>(),
                   field<&T::refresh>("refresh"));
}

struct ReminderPreset {
  std::string name;
};
constexpr auto json_form(Tag<ReminderPreset>) {
  return variant_record<ReminderPreset>("ReminderRef::Preset", field<&ReminderPreset::name>("name"));
}
struct ReminderCustom {
  std::string id;
};
constexpr auto json_form(Tag<ReminderCustom>) {
  return variant_record<ReminderCustom>("ReminderRef::Custom", field<&ReminderCustom::id>("id"));
}
using ReminderRef = std::variant<ReminderPreset, ReminderCustom>;
constexpr auto json_form(Tag<ReminderRef>) {
  return internally_tagged<ReminderRef>("ReminderRef", "kind", {"preset", "custom"});
}

enum class FailureCode { aborted_before_handoff, precommit_failed, launch_failed, version_mismatch, health_failed };
constexpr auto json_form(Tag<FailureCode>) {
  using E = FailureCode;
  return unit_enum<E>("AttemptFailureCode", {{"aborted_before_handoff", E::aborted_before_handoff},
                                             {"precommit_failed", E::precommit_failed},
                                             {"launch_failed", E::launch_failed},
                                             {"version_mismatch", E::version_mismatch},
                                             {"health_failed", E::health_failed}});
}

struct Prepared {};
constexpr auto json_form(Tag<Prepared>) { return variant_record<Prepared>("AttemptStage::Prepared"); }
struct Handoff {
  std::int64_t handed_off_at_ms = 0;
};
constexpr auto json_form(Tag<Handoff>) {
  return variant_record<Handoff>("AttemptStage::Handoff", field<&Handoff::handed_off_at_ms>("handed_off_at_ms"))
      .strict();
}
struct HealthPending {
  std::string target_boot_id;
  std::int64_t boot_started_at_ms = 0;
  std::optional<std::int64_t> ui_ready_at_ms;
  std::uint8_t consecutive_crashes = 0;
};
constexpr auto json_form(Tag<HealthPending>) {
  using T = HealthPending;
  return variant_record<T>("AttemptStage::HealthPending", field<&T::target_boot_id>("target_boot_id"),
                           field<&T::boot_started_at_ms>("boot_started_at_ms"),
                           field<&T::ui_ready_at_ms>("ui_ready_at_ms"),
                           field<&T::consecutive_crashes>("consecutive_crashes"))
      .strict();
}
struct TerminalFailure {
  FailureCode code = FailureCode::aborted_before_handoff;
  std::int64_t failed_at_ms = 0;
};
constexpr auto json_form(Tag<TerminalFailure>) {
  using T = TerminalFailure;
  return variant_record<T>("AttemptStage::TerminalFailure", field<&T::code>("code"),
                           field<&T::failed_at_ms>("failed_at_ms"))
      .strict();
}
using AttemptStage = std::variant<Prepared, Handoff, HealthPending, TerminalFailure>;
constexpr auto json_form(Tag<AttemptStage>) {
  return internally_tagged<AttemptStage>("AttemptStage", "kind",
                                         {"prepared", "handoff", "health_pending", "terminal_failure"});
}

struct StagedTrust {
  std::uint32_t signing = 0;
  std::uint32_t outer = 0;
};
constexpr auto json_form(Tag<StagedTrust>) {
  using T = StagedTrust;
  return record<T>("StagedTrust", field<&T::signing>("signing"), field<&T::outer>("outer")).strict();
}

struct StagedRecord {
  std::uint32_t schema_version = 0;
  StagedTrust trust;
  std::string notes;
};
constexpr auto json_form(Tag<StagedRecord>) {
  using T = StagedRecord;
  return record<T>("StagedRecord", field<&T::schema_version>("schema_version"), field<&T::trust>("trust"),
                   field<&T::notes>("notes"))
      .strict();
}

struct WindowsConfig {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::passive;
};
constexpr auto json_form(Tag<WindowsConfig>) {
  using T = WindowsConfig;
  return record<T>("WindowsConfig",
                   field<&T::installer_args>("installerArgs", defaulted | alias("installer-args")),
                   field<&T::install_mode>("installMode", defaulted | alias("install-mode")));
}

// Three states and write rules.
struct ProjectPatch {
  Tristate<std::string> plan_start_date;
  Tristate<std::uint32_t> minutes;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::uint64_t limit = 0;
  std::map<std::string, std::int32_t> counts;
  std::optional<std::pair<std::string, bool>> pair;
  Value debug;
};
constexpr auto json_form(Tag<ProjectPatch>) {
  using T = ProjectPatch;
  return record<T>("ProjectPatch", field<&T::plan_start_date>("plan_start_date"), field<&T::minutes>("minutes"),
                   field<&T::note>("note", skip_if_none), field<&T::tags>("tags", defaulted | skip_if_empty),
                   field<&T::limit>("limit", defaulted | usize), field<&T::counts>("counts", defaulted),
                   field<&T::pair>("pair", defaulted), field<&T::debug>("debug", defaulted));
}

struct ChatPart {
  std::string text;
};
constexpr auto json_form(Tag<ChatPart>) { return record<ChatPart>("ChatPart", field<&ChatPart::text>("text")); }
using ChatContent = std::variant<std::string, std::vector<ChatPart>>;
constexpr auto json_form(Tag<ChatContent>) { return untagged<ChatContent>("ChatContent"); }

}  // namespace fixtures

namespace {

using namespace fixtures;

template <class T>
std::string tree_error(std::string_view text) {
  auto v = parse(text);
  if (!v) return "bad test json: " + v.error().text();
  auto r = from_value<T>(*v);
  return r ? "ok" : r.error().text();
}

template <class T>
std::string text_error(std::string_view text) {
  auto r = decode<T>(text);
  return r ? "ok" : r.error().text();
}

struct Case {
  std::string json;
  std::string error;
};

TEST(JsonCodec, RecordFromTreeFollowsTheWalkOrder) {
  const Case cases[] = {
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":480})", "ok"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":480,"focus_bundle_ids":null})",
       "invalid type: null, expected a sequence"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":480,"device_ids":null})", "ok"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":480.0})",
       "invalid type: floating point `480.0`, expected i32"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"From_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":-720})",
       "missing field `from_date`"},
      // A refused value beats a missing key; of two refused values the key
      // that sorts first wins, whatever order the text gave.
      {R"({"from_date":"a","bucket":1,"utc_offset_minutes":0})", "invalid type: integer `1`, expected a string"},
      {R"({"utc_offset_minutes":"x","bucket":1})", "invalid type: integer `1`, expected a string"},
      {R"({"from_date":"a","utc_offset_minutes":0})", "missing field `to_date`"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":1,"zzz":{"any":[1]}})", "ok"},
      {R"({"from_date":null})", "invalid type: null, expected a string"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":1,"visual_bucket_windows":[["w",1]]})",
       "invalid length 2, expected struct VisualBucketWindow with 3 elements"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":1,"visual_bucket_windows":[5]})",
       "invalid type: integer `5`, expected struct VisualBucketWindow"},
      {R"({"from_date":"a","to_date":"b","bucket":"day","utc_offset_minutes":1,"device_ids":["x",true]})",
       "invalid type: boolean `true`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct UsageSummaryArgs"},
      {R"("abc")", "invalid type: string \"abc\", expected struct UsageSummaryArgs"},
      {R"(null)", "invalid type: null, expected struct UsageSummaryArgs"},
      // Array form: every field but a defaulted one needs its element.
      {R"(["a","b","day",480,null,null])", "ok"},
      {R"(["a","b","day",480])", "invalid length 4, expected struct UsageSummaryArgs with 7 elements"},
      {R"(["a","b","day",480,null,null,[],1])", "invalid length 8, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<UsageSummaryArgs>(c.json), c.error) << c.json;

  auto r = from_value<UsageSummaryArgs>(
      *parse(R"({"to_date":"b","from_date":"a","bucket":"day","utc_offset_minutes":-720,
                 "visual_bucket_windows":[{"key":"w1","start_ms":-1,"end_ms":2,"label":"x"},["w2",0,3600000]]})"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->utc_offset_minutes, -720);
  EXPECT_FALSE(r->device_ids);
  ASSERT_TRUE(r->visual_bucket_windows);
  ASSERT_EQ(r->visual_bucket_windows->size(), 2u);
  EXPECT_EQ((*r->visual_bucket_windows)[1].key, "w2");
  EXPECT_EQ((*r->visual_bucket_windows)[1].end_ms, 3600000);
  EXPECT_TRUE(r->focus_bundle_ids.empty());
}

TEST(JsonCodec, ArrayFormLeftOffFieldsAndPositions) {
  const Case cases[] = {
      {R"(["p",1,null,"t"])", "ok"},
      {R"(["p",1,"h","t","feedback",5,"n"])", "ok"},
      // The content hash is defaulted but stands before the title: the
      // failure names the title's position, not the number of elements.
      {R"(["p",1])", "invalid length 3, expected struct AddProjectStepArgs with 7 elements"},
      {R"([])", "invalid length 0, expected struct AddProjectStepArgs with 7 elements"},
      {R"(["p",1,null,"t","work",null,"n",0])", "invalid length 8, expected fewer elements in array"},
      {R"(["p",1.0])", "invalid type: floating point `1.0`, expected i64"},
      {R"(["p",1,null,"t","sleep"])", "unknown variant `sleep`, expected one of `work`, `feedback`, `wait`"},
      {R"({"project_id":"p","project_base_revision":1,"title":"t","notes":null})",
       "invalid type: null, expected a string"},
      {R"({"project_id":"p","project_base_revision":1,"title":"t","remaining_minutes":-1})",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<AddProjectStepArgs>(c.json), c.error) << c.json;
  auto r = from_value<AddProjectStepArgs>(*parse(R"(["p",1,null,"t"])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase_type, PhaseType::work);
  EXPECT_EQ(r->notes, "");

  const Case rules[] = {
      {R"({"frequency":"daily","interval":1})", "ok"},
      {R"({"frequency":"daily","interval":1,"extra":0})",
       "unknown field `extra`, expected one of `frequency`, `interval`, `weekdays`, `count`, `until_date`"},
      {R"({"aaa":0,"frequency":5})",
       "unknown field `aaa`, expected one of `frequency`, `interval`, `weekdays`, `count`, `until_date`"},
      {R"({"frequency":"daily","interval":1,"weekdays":null})", "invalid type: null, expected a sequence"},
      {R"({"frequency":"daily","interval":1,"weekdays":[1,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"frequency":"daily","interval":1,"count":null})", "ok"},
      {R"([])", "invalid length 0, expected struct RecurrenceRule with 5 elements"},
      {R"(["daily",2])", "ok"},
  };
  for (const Case& c : rules) EXPECT_EQ(tree_error<RecurrenceRule>(c.json), c.error) << c.json;
}

TEST(JsonCodec, UnitEnumerations) {
  const Case cases[] = {
      {R"("quiet")", "ok"},
      {R"({"quiet":null})", "ok"},
      {R"({"quiet":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"quiet":null,"passive":null})", "invalid value: map, expected map with a single key"},
      {R"("Quiet")", "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"Quiet":null})", "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["quiet"])", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<InstallMode>(c.json), c.error) << c.json;
  EXPECT_EQ(*from_value<InstallMode>(*parse(R"({"basicUi":null})")), InstallMode::basic_ui);

  // A catch-all takes every other text, in both forms.
  EXPECT_EQ(*from_value<FilterMode>(*parse(R"("whitelist")")), FilterMode::whitelist);
  EXPECT_EQ(*from_value<FilterMode>(*parse(R"("Whitelist")")), FilterMode::unknown);
  EXPECT_EQ(*from_value<FilterMode>(*parse(R"({"other":null})")), FilterMode::unknown);
  EXPECT_EQ(tree_error<FilterMode>("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(*from_value<std::optional<FilterMode>>(Value()), std::nullopt);

  EXPECT_EQ(encode(InstallMode::basic_ui), R"("basicUi")");
  EXPECT_EQ(encode(std::vector<FilterMode>{FilterMode::global, FilterMode::unknown}), R"(["global","unknown"])");
}

TEST(JsonCodec, UnitEnumerationsFromText) {
  const Case cases[] = {
      {R"("health_failed")", "ok"},
      {R"( { "health_failed" : null } )", "ok"},
      {R"("Health_failed")",
       "unknown variant `Health_failed`, expected one of `aborted_before_handoff`, `precommit_failed`, "
       "`launch_failed`, `version_mismatch`, `health_failed` at line 1 column 15"},
      {R"(5)", "expected value at line 1 column 1"},
      {R"(null)", "expected value at line 1 column 1"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"health_failed":true})", "invalid type: boolean `true`, expected unit at line 1 column 21"},
      {R"({"health_failed":null,"x":1})", "expected value at line 1 column 21"},
      {R"({"health_failed":null)", "EOF while parsing an object at line 1 column 21"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<FailureCode>(c.json), c.error) << c.json;
}

TEST(JsonCodec, FlattenedRecords) {
  const Case cases[] = {
      {R"({"date":"d","timezone":"Asia/Shanghai"})", "ok"},
      {R"({"date":"d","day_start_hour":4})", "missing field `timezone`"},
      {R"({"day_start_hour":4})", "missing field `date`"},
      {R"({"date":"d","timezone":"z","day_start_hour":300})", "invalid value: integer `300`, expected u8"},
      {R"({"date":"d","timezone":"z","day_start_hour":4.0})", "invalid type: floating point `4.0`, expected u8"},
      {R"({"date":"d","timezone":"z","day_start_hour":"4"})", "invalid type: string \"4\", expected u8"},
      {R"({"date":"d","timezone":"z","day_start_hour":null})", "invalid type: null, expected u8"},
      {R"({"date":"d","timezone":"z","day_start_hour":24,"other":{}})", "ok"},
      // An own refused value wins even when the sub-record's key sorts first.
      {R"({"date":"d","day_start_hour":"x","refresh":5})", "invalid type: integer `5`, expected a boolean"},
      {R"(["d","z"])", "invalid type: sequence, expected struct UsageDayArgs"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<UsageDayArgs>(c.json), c.error) << c.json;
  auto r = from_value<UsageDayArgs>(*parse(R"({"date":"d","timezone":"Asia/Shanghai"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->window.timezone, "Asia/Shanghai");
  EXPECT_EQ(r->window.day_start_hour, 0);

  EXPECT_EQ(text_error<UsageDayArgs>(R"({"date":"d","day_start_hour":4} )"),
            "missing field `timezone` at line 1 column 31");
  EXPECT_EQ(text_error<UsageDayArgs>(R"({"date":"d","timezone":"z","timezone":"y"})"),
            "duplicate field `timezone` at line 1 column 42");
  EXPECT_EQ(encode(*r), R"({"date":"d","timezone":"Asia/Shanghai","day_start_hour":0,"refresh":null})");
}

TEST(JsonCodec, InternallyTaggedFromTree) {
  const Case cases[] = {
      {R"({"name":"n","kind":"preset"})", "ok"},
      {R"({"kind":"preset","id":"x","name":"n"})", "ok"},
      {R"(["custom","c1"])", "ok"},
      {R"(["custom"])", "invalid length 0, expected struct variant ReminderRef::Custom with 1 element"},
      {R"(["custom","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"([])", "missing field `kind`"},
      {R"({"name":"n"})", "missing field `kind`"},
      {R"({"kind":"custom","id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"custom","id":null})", "invalid type: null, expected a string"},
      {R"({"kind":"preset"})", "missing field `name`"},
      {R"({"kind":"Preset","name":"n"})", "unknown variant `Preset`, expected `preset` or `custom`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("preset")", "invalid type: string \"preset\", expected internally tagged enum ReminderRef"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum ReminderRef"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<ReminderRef>(c.json), c.error) << c.json;
  auto r = from_value<ReminderRef>(*parse(R"(["custom","c1"])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<ReminderCustom>(*r).id, "c1");
  EXPECT_EQ(encode(*r), R"({"kind":"custom","id":"c1"})");
  EXPECT_EQ(encode(ReminderRef(ReminderPreset{"p"})), R"({"kind":"preset","name":"p"})");
  EXPECT_EQ(*from_value<std::optional<ReminderRef>>(Value()), std::nullopt);
}

TEST(JsonCodec, InternallyTaggedFromText) {
  const Case cases[] = {
      {R"({"kind":"prepared"})", "ok"},
      {R"({"kind":"prepared","handed_off_at_ms":5})", "ok"},
      {R"(["prepared"])", "ok"},
      {R"(["prepared",5])", "invalid length 1, expected 0 elements in sequence at line 1 column 14"},
      {R"(["handoff"])", "invalid length 0, expected struct variant AttemptStage::Handoff with 1 element at line 1 column 11"},
      {R"(["handoff",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {R"({"failed_at_ms":9,"code":"launch_failed","kind":"terminal_failure"})", "ok"},
      {R"({"kind":"terminal_failure","code":{"health_failed":null},"failed_at_ms":9})", "ok"},
      // Inside variant content an empty object also stands for a unit.
      {R"({"kind":"terminal_failure","code":{"health_failed":{}},"failed_at_ms":9})", "ok"},
      {R"({"kind":"terminal_failure","code":{"health_failed":1},"failed_at_ms":9})",
       "invalid type: integer `1`, expected unit at line 1 column 71"},
      {R"({"kind":"terminal_failure","code":"launch_failed","failed_at_ms":1.0})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 69"},
      {R"({"kind":"handoff","handed_off_at_ms":1,"x":2})",
       "unknown field `x`, expected `handed_off_at_ms` at line 1 column 45"},
      {R"({"kind":"health_pending","target_boot_id":"b","boot_started_at_ms":1,"consecutive_crashes":0,"healthy_at_ms":2})",
       "unknown field `healthy_at_ms`, expected one of `target_boot_id`, `boot_started_at_ms`, `ui_ready_at_ms`, "
       "`consecutive_crashes` at line 1 column 111"},
      {R"({"kind":"health_pending","target_boot_id":"b","boot_started_at_ms":1,"consecutive_crashes":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 95"},
      {R"({"kind":"prepared","kind":"prepared"})", "duplicate field `kind` at line 1 column 25"},
      {R"({"handed_off_at_ms":5})", "missing field `kind` at line 1 column 22"},
      {R"([])", "missing field `kind` at line 1 column 2"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"healthy"})",
       "unknown variant `healthy`, expected one of `prepared`, `handoff`, `health_pending`, `terminal_failure` at "
       "line 1 column 17"},
      {R"("prepared")", "invalid type: string \"prepared\", expected internally tagged enum AttemptStage at line 1 column 10"},
      {R"({"kind":"prepared","x":[1,)", "EOF while parsing a value at line 1 column 26"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<AttemptStage>(c.json), c.error) << c.json;

  auto r = decode<AttemptStage>(
      R"({"kind":"health_pending","target_boot_id":"b","boot_started_at_ms":1,"consecutive_crashes":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(encode(*r),
            R"({"kind":"health_pending","target_boot_id":"b","boot_started_at_ms":1,"ui_ready_at_ms":null,"consecutive_crashes":0})");
  EXPECT_EQ(encode(AttemptStage(Prepared{})), R"({"kind":"prepared"})");
}

TEST(JsonCodec, RecordsFromText) {
  const Case cases[] = {
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2},"notes":"n"})", "ok"},
      {"{\n  \"notes\": \"n\",\n  \"trust\": [1, 2],\n  \"schema_version\": 1\n}\n", "ok"},
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2,"x":0},"notes":"n"})",
       "unknown field `x`, expected `signing` or `outer` at line 1 column 54"},
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2},"trust":{"signing":1,"outer":2},"notes":"n"})",
       "duplicate field `trust` at line 1 column 59"},
      {R"({"schema_version":1,"trust":{"signing":1},"notes":"n"})", "missing field `outer` at line 1 column 41"},
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2}})", "missing field `notes` at line 1 column 52"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"schema_version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
      {R"({"schema_version":[1]})", "invalid type: sequence, expected u32 at line 1 column 18"},
      {R"({"schema_version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 21"},
      {R"({"schema_version":1,"trust":5})", "invalid type: integer `5`, expected struct StagedTrust at line 1 column 29"},
      {R"({"schema_version":1,"trust":[1]})",
       "invalid length 1, expected struct StagedTrust with 2 elements at line 1 column 31"},
      {R"({"schema_version":1,"trust":[1,2,3]})", "trailing characters at line 1 column 34"},
      {R"({"schema_version":1,"trust":[1,2,]})", "trailing comma at line 1 column 34"},
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2},"notes":"n"} x)",
       "trailing characters at line 1 column 66"},
      {R"({"schema_version":1,"trust":{"signing":1,"outer":2},"notes":"n")",
       "EOF while parsing an object at line 1 column 63"},
      {R"(42)", "invalid type: integer `42`, expected struct StagedRecord at line 1 column 2"},
      {R"()", "EOF while parsing a value at line 1 column 0"},
      {"{\"notes\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error<StagedRecord>(c.json), c.error) << c.json;

  // A key written twice in text is refused; in a value tree the last one wins.
  EXPECT_EQ(text_error<UsageSummaryArgs>(R"({"from_date":"a","from_date":"b"})"),
            "duplicate field `from_date` at line 1 column 28");
  auto tree = from_value<VisualBucketWindow>(*parse(R"({"key":"a","key":"b","start_ms":1,"end_ms":2})"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->key, "b");

  // Deep or hostile input fails at the limit, not on the stack.
  std::string deep = R"({"schema_version":1,"trust":{"signing":1,"outer":2},"notes":"n","x":)" +
                     std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(text_error<StagedRecord>(deep), "unknown field `x`, expected one of `schema_version`, `trust`, "
                                            "`notes` at line 1 column 67");
  std::string deep_unknown = R"({"device_ids":)" + std::string(200, '[');
  EXPECT_EQ(text_error<UsageSummaryArgs>(deep_unknown), "invalid type: sequence, expected a string at line 1 column 15");
  std::string deep_skipped = R"({"zzz":)" + std::string(200, '[');
  EXPECT_EQ(text_error<UsageSummaryArgs>(deep_skipped), "recursion limit exceeded at line 1 column 135");
}

TEST(JsonCodec, AlternateSpellings) {
  const Case cases[] = {
      {R"({})", "ok"},
      {R"({"install-mode":"quiet"})", "ok"},
      {R"({"installMode":"quiet","install-mode":"quiet"})", "duplicate field `installMode`"},
      {R"({"installMode":"Quiet"})", "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"installer-args":["/S"],"installMode":null})", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<WindowsConfig>(c.json), c.error) << c.json;
  EXPECT_EQ(from_value<WindowsConfig>(*parse(R"({})")) ->install_mode, InstallMode::passive);
  EXPECT_EQ(from_value<WindowsConfig>(*parse(R"({"install-mode":"quiet"})"))->install_mode, InstallMode::quiet);
  EXPECT_EQ(text_error<WindowsConfig>(R"({"install-mode":"quiet","installMode":"quiet"})"),
            "duplicate field `installMode` at line 1 column 37");
  EXPECT_EQ(encode(WindowsConfig{}), R"({"installerArgs":[],"installMode":"passive"})");
}

TEST(JsonCodec, ThreeStatesMapsPairsAndWriteRules) {
  auto absent = from_value<ProjectPatch>(*parse(R"({})"));
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->plan_start_date.is_absent());
  auto cleared = from_value<ProjectPatch>(*parse(R"({"plan_start_date":null,"minutes":5})"));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->plan_start_date.is_null());
  EXPECT_EQ(cleared->minutes.value(), 5u);

  const Case cases[] = {
      {R"({"minutes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"limit":20.0})", "invalid type: floating point `20.0`, expected usize"},
      {R"({"counts":[]})", "invalid type: sequence, expected a map"},
      {R"({"counts":{"a":1,"b":"2"}})", "invalid type: string \"2\", expected i32"},
      {R"({"pair":["a"]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"pair":["a",true,1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"pair":{}})", "invalid type: map, expected a tuple of size 2"},
      {R"({"debug":{"any":[1,2.5,null]}})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_error<ProjectPatch>(c.json), c.error) << c.json;

  ProjectPatch p;
  EXPECT_EQ(encode(p), R"({"limit":0,"counts":{},"pair":null,"debug":null})");
  p.plan_start_date = Tristate<std::string>::null();
  p.minutes = 7u;
  p.note = "n";
  p.tags = {"t"};
  p.counts = {{"b", 2}, {"a", -1}};
  p.pair = std::pair<std::string, bool>{"x", true};
  p.debug = *parse(R"({"z":1,"a":[1.5]})");
  std::string text = encode(p);
  EXPECT_EQ(text,
            R"({"plan_start_date":null,"minutes":7,"note":"n","tags":["t"],"limit":0,"counts":{"a":-1,"b":2},"pair":["x",true],"debug":{"a":[1.5],"z":1}})");
  auto back = decode<ProjectPatch>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(back->plan_start_date.is_null());
  EXPECT_EQ(back->counts, p.counts);
  EXPECT_EQ(back->debug, p.debug);
  EXPECT_EQ(encode(p, Style::pretty).substr(0, 30), "{\n  \"plan_start_date\": null,\n ");
}

TEST(JsonCodec, Untagged) {
  auto text = from_value<ChatContent>(Value("hi"));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<std::string>(*text), "hi");
  auto parts = from_value<ChatContent>(*parse(R"([{"text":"a"},["b"]])"));
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::get<1>(*parts)[1].text, "b");
  EXPECT_EQ(tree_error<ChatContent>("5"), "data did not match any variant of untagged enum ChatContent");
  EXPECT_EQ(text_error<ChatContent>(" 5 "), "data did not match any variant of untagged enum ChatContent at line 1 column 2");
  EXPECT_EQ(encode(*parts), R"([{"text":"a"},{"text":"b"}])");
  EXPECT_EQ(encode(*text), R"("hi")");
}

TEST(JsonCodec, ScalarsAtTheTopLevel) {
  EXPECT_EQ(*from_value<double>(Value(5)), 5.0);
  EXPECT_EQ(*from_value<double>(Value(-5)), -5.0);
  EXPECT_EQ(tree_error<double>(R"("5")"), "invalid type: string \"5\", expected f64");
  EXPECT_EQ(tree_error<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(tree_error<std::int64_t>("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(tree_error<std::uint64_t>("-0.0"), "invalid type: floating point `-0.0`, expected u64");
  EXPECT_EQ(*from_value<std::uint8_t>(*parse("-0")), 0);
  EXPECT_EQ(*from_value<std::int64_t>(Value(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(*from_value<std::uint64_t>(Value(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(tree_error<std::int8_t>("128"), "invalid value: integer `128`, expected i8");
  EXPECT_EQ(tree_error<std::int16_t>("-32769"), "invalid value: integer `-32769`, expected i16");
  EXPECT_EQ(text_error<std::string>(" \"a\" "), "ok");
  EXPECT_EQ(text_error<std::string>("tru"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(text_error<std::vector<std::uint8_t>>("[1, 300]"), "invalid value: integer `300`, expected u8 at line 1 column 7");
  EXPECT_EQ(text_error<std::optional<std::string>>(" nul,"), "expected ident at line 1 column 5");
  EXPECT_EQ(encode(2.0f), "2.0");
  EXPECT_EQ(encode(0.1f), "0.1");
  EXPECT_EQ(encode(std::int8_t{-5}), "-5");
}

}  // namespace
}  // namespace sorvane::json
