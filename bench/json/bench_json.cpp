// Parse-and-decode of command arguments and of a 1 MB state file, with the
// same documents read by nlohmann::json in the same run for comparison. The
// summary at the end gives each pair as our time over nlohmann's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kernel/json/args.hpp"
#include "kernel/json/codec.hpp"

namespace bench {

namespace json = sorvane::json;

// ---- a command argument: the calendar item upsert ----

enum class ItemKind { appointment, work_block, deadline };
constexpr auto json_form(json::Tag<ItemKind>) {
  using E = ItemKind;
  return json::unit_enum<E>("CalendarItemKind",
                            {{"appointment", E::appointment}, {"work_block", E::work_block}, {"deadline", E::deadline}});
}

struct RecurrenceRule {
  std::string frequency;
  std::uint16_t interval = 0;
  std::vector<std::uint8_t> weekdays;
  std::optional<std::uint16_t> count;
  std::optional<std::string> until_date;
};
constexpr auto json_form(json::Tag<RecurrenceRule>) {
  using T = RecurrenceRule;
  return json::record<T>("RecurrenceRule", json::field<&T::frequency>("frequency"),
                         json::field<&T::interval>("interval"),
                         json::field<&T::weekdays>("weekdays", json::defaulted),
                         json::field<&T::count>("count", json::defaulted),
                         json::field<&T::until_date>("until_date", json::defaulted))
      .strict();
}

struct UpsertItemArgs {
  std::optional<std::string> id;
  std::int64_t base_revision = 0;
  std::optional<std::string> base_content_hash;
  bool overwrite = false;
  bool status_changed = false;
  std::string title;
  ItemKind kind = ItemKind::appointment;
  std::string status;
  std::optional<std::string> collection_id;
  bool fixed = false;
  bool all_day = false;
  std::optional<std::int64_t> start_at_ms;
  std::optional<std::int64_t> end_at_ms;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date_exclusive;
  std::optional<std::string> start_local;
  std::optional<std::string> end_local;
  std::string timezone;
  std::string notes;
  std::vector<std::string> tags;
  std::vector<std::int32_t> reminder_minutes;
  std::optional<std::string> phase_preset;
  std::optional<RecurrenceRule> recurrence_rule;
  std::optional<std::string> linked_task_id;
};
constexpr auto json_form(json::Tag<UpsertItemArgs>) {
  using T = UpsertItemArgs;
  using json::defaulted;
  using json::field;
  return json::record<T>(
      "UpsertItemArgs", field<&T::id>("id"), field<&T::base_revision>("base_revision"),
      field<&T::base_content_hash>("base_content_hash", defaulted), field<&T::overwrite>("overwrite", defaulted),
      field<&T::status_changed>("status_changed", defaulted), field<&T::title>("title"), field<&T::kind>("kind"),
      field<&T::status>("status"), field<&T::collection_id>("collection_id"), field<&T::fixed>("fixed"),
      field<&T::all_day>("all_day"), field<&T::start_at_ms>("start_at_ms"), field<&T::end_at_ms>("end_at_ms"),
      field<&T::start_date>("start_date"), field<&T::end_date_exclusive>("end_date_exclusive"),
      field<&T::start_local>("start_local", defaulted), field<&T::end_local>("end_local", defaulted),
      field<&T::timezone>("timezone"), field<&T::notes>("notes"), field<&T::tags>("tags"),
      field<&T::reminder_minutes>("reminder_minutes"), field<&T::phase_preset>("phase_preset"),
      field<&T::recurrence_rule>("recurrence_rule"), field<&T::linked_task_id>("linked_task_id"));
}

const char* const item_invocation = R"({"args":{
  "id":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","base_revision":42,"base_content_hash":"9f86d081884c7d659a2feaa0c55ad015",
  "overwrite":false,"status_changed":true,"title":"Weekly review with the studio","kind":"appointment",
  "status":"planned","collection_id":"work","fixed":true,"all_day":false,"start_at_ms":1718600400000,
  "end_at_ms":1718604000000,"start_date":null,"end_date_exclusive":null,"start_local":"2024-06-17T09:00",
  "end_local":"2024-06-17T10:00","timezone":"Asia/Shanghai","notes":"Bring the sketches \u2014 and the invoice.",
  "tags":["studio","review","weekly"],"reminder_minutes":[10,60,1440],"phase_preset":null,
  "recurrence_rule":{"frequency":"weekly","interval":1,"weekdays":[1],"count":null,"until_date":"2024-12-31"},
  "linked_task_id":null},"expectedUserId":"0190a1b2-0000-7000-8000-000000000001"})";

// ---- a state file: a list of records with a little of everything ----

enum class Outcome { succeeded, failed, skipped };
constexpr auto json_form(json::Tag<Outcome>) {
  using E = Outcome;
  return json::unit_enum<E>("Outcome", {{"succeeded", E::succeeded}, {"failed", E::failed}, {"skipped", E::skipped}});
}

struct Entry {
  std::string id;
  std::string bundle_id;
  std::string title;
  std::int64_t started_at_ms = 0;
  std::uint32_t duration_seconds = 0;
  double score = 0;
  bool pinned = false;
  Outcome outcome = Outcome::succeeded;
  std::optional<std::string> note;
  std::vector<std::int64_t> spans;
  std::vector<std::string> labels;
};
constexpr auto json_form(json::Tag<Entry>) {
  using T = Entry;
  using json::field;
  return json::record<T>("Entry", field<&T::id>("id"), field<&T::bundle_id>("bundle_id"), field<&T::title>("title"),
                         field<&T::started_at_ms>("started_at_ms"), field<&T::duration_seconds>("duration_seconds"),
                         field<&T::score>("score"), field<&T::pinned>("pinned"), field<&T::outcome>("outcome"),
                         field<&T::note>("note"), field<&T::spans>("spans"), field<&T::labels>("labels"));
}

struct StateFile {
  std::uint32_t schema_version = 0;
  std::string device;
  std::vector<Entry> entries;
};
constexpr auto json_form(json::Tag<StateFile>) {
  using T = StateFile;
  return json::record<T>("StateFile", json::field<&T::schema_version>("schema_version"),
                         json::field<&T::device>("device"), json::field<&T::entries>("entries"));
}

StateFile make_state(std::size_t bytes) {
  StateFile s{3, "DESKTOP-7F3K2Q", {}};
  std::string text;
  for (std::uint32_t i = 0; text.size() < bytes; ++i) {
    Entry e;
    e.id = "0190a1b2-c3d4-7e5f-8a9b-" + std::to_string(100000000000 + i);
    e.bundle_id = i % 3 ? "com.example.paint" : "com.example.editor";
    e.title = "Canvas " + std::to_string(i) + " \u2014 layer \"ink\"";
    e.started_at_ms = 1718600400000 + i * 60000;
    e.duration_seconds = 30 + i % 600;
    e.score = 0.25 * (i % 17) + 0.1;
    e.pinned = i % 5 == 0;
    e.outcome = static_cast<Outcome>(i % 3);
    if (i % 4 == 0) e.note = "kept for the weekly summary";
    e.spans = {e.started_at_ms, e.started_at_ms + 15000, e.started_at_ms + 45000};
    e.labels = {"focus", i % 2 ? "deep" : "shallow"};
    s.entries.push_back(std::move(e));
    if (i % 64 == 0) text = json::encode(s);
  }
  return s;
}

}  // namespace bench

// nlohmann::json's own decoding of the same types, as its users would write it.
namespace bench {

template <class T>
void get_opt(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<T>();
}

NLOHMANN_JSON_SERIALIZE_ENUM(ItemKind, {{ItemKind::appointment, "appointment"},
                                        {ItemKind::work_block, "work_block"},
                                        {ItemKind::deadline, "deadline"}})
NLOHMANN_JSON_SERIALIZE_ENUM(Outcome, {{Outcome::succeeded, "succeeded"},
                                       {Outcome::failed, "failed"},
                                       {Outcome::skipped, "skipped"}})

void from_json(const nlohmann::json& j, RecurrenceRule& r) {
  j.at("frequency").get_to(r.frequency);
  j.at("interval").get_to(r.interval);
  if (j.contains("weekdays")) j.at("weekdays").get_to(r.weekdays);
  get_opt(j, "count", r.count);
  get_opt(j, "until_date", r.until_date);
}

void from_json(const nlohmann::json& j, UpsertItemArgs& a) {
  get_opt(j, "id", a.id);
  j.at("base_revision").get_to(a.base_revision);
  get_opt(j, "base_content_hash", a.base_content_hash);
  if (j.contains("overwrite")) j.at("overwrite").get_to(a.overwrite);
  if (j.contains("status_changed")) j.at("status_changed").get_to(a.status_changed);
  j.at("title").get_to(a.title);
  j.at("kind").get_to(a.kind);
  j.at("status").get_to(a.status);
  get_opt(j, "collection_id", a.collection_id);
  j.at("fixed").get_to(a.fixed);
  j.at("all_day").get_to(a.all_day);
  get_opt(j, "start_at_ms", a.start_at_ms);
  get_opt(j, "end_at_ms", a.end_at_ms);
  get_opt(j, "start_date", a.start_date);
  get_opt(j, "end_date_exclusive", a.end_date_exclusive);
  get_opt(j, "start_local", a.start_local);
  get_opt(j, "end_local", a.end_local);
  j.at("timezone").get_to(a.timezone);
  j.at("notes").get_to(a.notes);
  j.at("tags").get_to(a.tags);
  j.at("reminder_minutes").get_to(a.reminder_minutes);
  get_opt(j, "phase_preset", a.phase_preset);
  get_opt(j, "recurrence_rule", a.recurrence_rule);
  get_opt(j, "linked_task_id", a.linked_task_id);
}

void from_json(const nlohmann::json& j, Entry& e) {
  j.at("id").get_to(e.id);
  j.at("bundle_id").get_to(e.bundle_id);
  j.at("title").get_to(e.title);
  j.at("started_at_ms").get_to(e.started_at_ms);
  j.at("duration_seconds").get_to(e.duration_seconds);
  j.at("score").get_to(e.score);
  j.at("pinned").get_to(e.pinned);
  j.at("outcome").get_to(e.outcome);
  get_opt(j, "note", e.note);
  j.at("spans").get_to(e.spans);
  j.at("labels").get_to(e.labels);
}

void from_json(const nlohmann::json& j, StateFile& s) {
  j.at("schema_version").get_to(s.schema_version);
  j.at("device").get_to(s.device);
  j.at("entries").get_to(s.entries);
}

const std::string& state_text() {
  static const std::string text = json::encode(make_state(1 << 20));
  return text;
}

void args_ours(benchmark::State& st) {
  std::string_view text = item_invocation;
  for (auto _ : st) {
    auto tree = json::parse(text);
    auto args = json::read_arg<UpsertItemArgs>(*tree, "calendar_upsert_item", "args");
    benchmark::DoNotOptimize(args);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void args_nlohmann(benchmark::State& st) {
  std::string_view text = item_invocation;
  for (auto _ : st) {
    auto tree = nlohmann::json::parse(text);
    auto args = tree.at("args").get<UpsertItemArgs>();
    benchmark::DoNotOptimize(args);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void state_decode_ours(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto state = json::decode<StateFile>(text);
    benchmark::DoNotOptimize(state);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void state_decode_nlohmann(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto state = nlohmann::json::parse(text).get<StateFile>();
    benchmark::DoNotOptimize(state);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void state_tree_ours(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto tree = json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void state_tree_nlohmann(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void state_write_ours(benchmark::State& st) {
  auto tree = *json::parse(state_text());
  for (auto _ : st) {
    std::string out = json::to_text(tree);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * state_text().size()));
}

void state_write_nlohmann(benchmark::State& st) {
  auto tree = nlohmann::json::parse(state_text());
  for (auto _ : st) {
    std::string out = tree.dump();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * state_text().size()));
}

BENCHMARK(args_ours);
BENCHMARK(args_nlohmann);
BENCHMARK(state_decode_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(state_decode_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(state_tree_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(state_tree_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(state_write_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(state_write_nlohmann)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each of ours' time over nlohmann's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nours over nlohmann::json, time (below 1: ours is faster):\n");
    for (const char* name : {"args", "state_decode", "state_tree", "state_write"}) {
      auto ours = times_.find(std::string(name) + "_ours");
      auto theirs = times_.find(std::string(name) + "_nlohmann");
      if (ours == times_.end() || theirs == times_.end() || theirs->second <= 0) continue;
      std::printf("  %-14s %.2fx\n", name, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both readers must agree on the documents before their speed means anything.
  auto ours = sorvane::json::decode<bench::StateFile>(bench::state_text());
  auto theirs = nlohmann::json::parse(bench::state_text()).get<bench::StateFile>();
  if (!ours || ours->entries.size() != theirs.entries.size() || ours->entries.back().title != theirs.entries.back().title) {
    std::fprintf(stderr, "the two readers disagree on the state file\n");
    return 1;
  }
  std::printf("state file: %zu bytes, %zu entries\n", bench::state_text().size(), ours->entries.size());
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
