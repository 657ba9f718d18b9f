#include "feature/focus/poll/drafts.hpp"

#include <algorithm>

#include "feature/focus/document_axis/document_axis.hpp"
#include "feature/focus/model/title_rules.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/ascii_case.hpp"
#include "platform/focus/version_info.hpp"

namespace sorvane::focus {

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::focus::drafts";
constexpr std::size_t kBatch = 32;
constexpr auto kHandoffWarnAfter = std::chrono::seconds(2);
constexpr auto kHandoffWarnEvery = std::chrono::seconds(60);

using WallTime = draft_persistence::WallTime;

WallTime wall_of(FileTime t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return WallTime(std::chrono::duration_cast<WallTime::duration>(
      Ticks(static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kUnixEpochFileTime))));
}
FileTime file_time_of(const SpoolTime& t) {
  return kUnixEpochFileTime + t.first * 10'000'000 + t.second / 100;
}

bool titles_recorded(const SegmentAttribution& a, std::string_view bundle) {
  if (!a.title_apps) return window_title_allowed({}, bundle);
  return window_title_allowed(WindowTitleRule{a.title_apps->on, a.title_apps->off}, bundle);
}

bool focus_listed(const SegmentAttribution& a, const NameRecord& identity) {
  if (identity.provisional || identity.names.identity_key.empty() || !a.focus_whitelist) return false;
  return std::any_of(a.focus_whitelist->begin(), a.focus_whitelist->end(), [&](const std::string& e) {
    return text::ascii_lowercase(e) == text::ascii_lowercase(identity.names.identity_key);
  });
}

}  // namespace

std::optional<SpooledSegment> segment_of_replayed(const ReplayedSegment& replayed) {
  const SpoolRecord& r = replayed.record;
  if (!r.name && !r.exe) return std::nullopt;
  SpooledSegment s;
  s.id = r.id;
  s.spooled = true;
  ClosedSegment& c = s.message.segment;
  c.started_at = file_time_of(r.start);
  c.ended_at = file_time_of(r.end);
  c.title = replayed.title;
  c.reason = CloseReason::flushed;
  c.attribution.reward = r.reward;
  c.attribution.room = r.room;
  c.attribution.room_auth = r.room_auth;
  auto record = std::make_shared<NameRecord>();
  if (r.name) {
    record->names = {r.name->bundle, r.name->display};
    record->provisional = r.name->provisional;
    if (r.name->path) record->path = std::make_shared<const std::string>(*r.name->path);
    c.attribution.focus_whitelist =
        std::make_shared<const TextList>(r.name->focus ? TextList{r.name->bundle} : TextList{});
    auto titles = std::make_shared<ListPair>();
    if (r.name->titles) (*r.name->titles ? titles->on : titles->off).push_back(text::ascii_lowercase(r.name->bundle));
    c.attribution.title_apps = titles;
    auto documents = std::make_shared<ListPair>();
    if (r.name->documents)
      (*r.name->documents ? documents->on : documents->off).push_back(text::ascii_lowercase(r.name->bundle));
    c.attribution.document_apps = documents;
  } else {
    // Named from the executable alone, as the name resolution would first.
    std::string_view exe = *r.exe;
    auto slash = exe.find_last_of("/\\");
    std::string base(slash == std::string_view::npos ? exe : exe.substr(slash + 1));
    record->names = {base, base};
    record->provisional = true;
    record->path = std::make_shared<const std::string>(*r.exe);
  }
  s.message.identity = std::move(record);
  return s;
}

std::optional<SpoolRecord> spool_record_of(const SpooledSegment& s, StoredTitle title) {
  const ClosedSegment& c = s.message.segment;
  auto start = spool_time_of(c.started_at);
  auto end = spool_time_of(c.ended_at);
  if (!start || !end) return std::nullopt;
  SpoolRecord r;
  r.id = s.id;
  r.start = *start;
  r.end = *end;
  r.title = std::move(title);
  r.reward = c.attribution.reward;
  r.room = c.attribution.room;
  r.room_auth = c.attribution.room_auth;
  if (const auto& id = s.message.identity) {
    StoredName n;
    n.bundle = id->names.identity_key;
    n.display = id->names.display_name;
    n.provisional = id->provisional;
    n.focus = focus_listed(c.attribution, *id);
    n.titles = titles_recorded(c.attribution, n.bundle);
    DocumentAppLists lists;
    if (c.attribution.document_apps)
      lists = {c.attribution.document_apps->on, c.attribution.document_apps->off};
    n.documents = resolve_document_kind(lists, id->path ? *id->path : n.bundle, c.title) != DocumentAppKind::NotDocument;
    if (id->path) n.path = *id->path;
    r.name = std::move(n);
  }
  return r;
}

std::optional<draft_persistence::FocusDraft> build_draft_fields(const SpooledSegment& s) {
  const auto& identity = s.message.identity;
  if (!identity) return std::nullopt;
  const ClosedSegment& c = s.message.segment;
  draft_persistence::FocusDraft d;
  d.id = s.id;
  d.bundle_id = identity->names.identity_key;
  d.display_name = identity->names.display_name;
  const bool listed = focus_listed(c.attribution, *identity);
  d.window_title = titles_recorded(c.attribution, d.bundle_id) ? c.title : std::string();
  try {
    DocumentAppLists lists;
    if (c.attribution.document_apps) lists = {c.attribution.document_apps->on, c.attribution.document_apps->off};
    const std::string executable = identity->path ? *identity->path : d.bundle_id;
    d.document_name = document_name_from_title({executable, d.display_name}, d.window_title, lists);
  } catch (...) {
    SLOG_WARN(kTarget, "focus document name skipped", {"category", "document_name_panic"});
    d.document_name.reset();
  }
  d.start = wall_of(c.started_at);
  d.end = wall_of(c.ended_at);
  if (listed && c.attribution.reward) d.workspace_lease_generation = c.attribution.reward;
  d.room_id = c.attribution.room;
  return d;
}

namespace {

struct Shared {
  DraftsInputs in;
  async::Channel<SpooledSegment> spooled;
  async::Channel<draft_persistence::FocusDraft> drafts;
  std::optional<std::chrono::steady_clock::time_point> last_spool_warning;
};

boost::asio::awaitable<void> acknowledge(Shared& sh, const ids::Uuid& id) {
  auto spool = sh.in.spool;
  co_await async::run_blocking(*sh.in.blocking, [spool, id] { spool->acknowledge_segment(id); });
}

void warn_kept_in_memory(Shared& sh, std::string_view category, std::string_view message) {
  if (!sh.in.spool || !sh.in.spool->warning_due(std::chrono::steady_clock::now())) return;
  SLOG_WARN(kTarget, message, {"category", category});
}

// Seals, appends and forwards one batch; false when the next stage is gone.
boost::asio::awaitable<bool> spool_batch(Shared& sh, std::vector<SegmentMessage> batch) {
  std::vector<SpooledSegment> out;
  for (auto& m : batch) {
    if (!m.identity && sh.in.names) m.identity = sh.in.names->resolved_record(m.segment.process_id);
    out.push_back(SpooledSegment{std::move(m), ids::new_uuid_v7(), false});
  }
  if (sh.in.spool) {
    std::vector<std::pair<ids::Uuid, std::string>> frames;
    std::vector<std::size_t> which;
    bool seal_failed = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::optional<EncryptedPayload> sealed;
      if (sh.in.cipher) sealed = co_await sh.in.cipher->seal_title(out[i].message.segment.title);
      std::optional<std::string> frame;
      if (sealed)
        if (auto record = spool_record_of(out[i], stored_title_of(*sealed))) frame = encode_spool_frame(*record);
      if (!frame) {
        seal_failed = true;
        continue;
      }
      frames.emplace_back(out[i].id, std::move(*frame));
      which.push_back(i);
    }
    if (seal_failed)
      warn_kept_in_memory(sh, "focus_spool_seal_failed",
                          "focus segment kept in memory only: it could not be sealed for the spool");
    if (!frames.empty()) {
      auto spool = sh.in.spool;
      bool ok = co_await async::run_blocking(*sh.in.blocking, [spool, frames = std::move(frames)] { return spool->append_frames(frames); });
      if (ok) {
        for (auto i : which) out[i].spooled = true;
      } else {
        warn_kept_in_memory(sh, "focus_spool_write_failed",
                            "focus segments kept in memory only: the spool could not be written");
      }
    }
  }
  for (auto& s : out)
    if (!co_await sh.spooled.sender.send(std::move(s))) co_return false;
  co_return true;
}

boost::asio::awaitable<void> spool_stage(Shared& sh) {
  for (auto& r : sh.in.replayed)
    if (auto s = segment_of_replayed(r))
      if (!co_await sh.spooled.sender.send(std::move(*s))) co_return;
  sh.in.replayed.clear();
  for (;;) {
    // Room for at most the spool's limit of unacknowledged segments, unless
    // the session is ending: then everything flows on.
    while (sh.in.spool && !sh.in.cancel.is_cancelled() &&
           sh.in.spool->unacknowledged() >= sh.in.spool->max_unacknowledged()) {
      co_await async::select(sh.in.spool->acknowledged().notified(), sh.in.cancel.cancelled());
    }
    auto first = co_await sh.in.segments.receive();
    if (!first) break;
    std::vector<SegmentMessage> batch;
    batch.push_back(std::move(*first));
    while (batch.size() < kBatch)
      if (auto more = sh.in.segments.try_receive()) batch.push_back(std::move(*more));
      else break;
    if (!co_await spool_batch(sh, std::move(batch))) break;
  }
  sh.spooled.sender = {};
}

FileTime file_time_now(async::Clock& clock) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  auto t = std::chrono::duration_cast<Ticks>(clock.wall_now().time_since_epoch()).count();
  return static_cast<FileTime>(static_cast<std::int64_t>(kUnixEpochFileTime) + t);
}

constexpr auto kNameWait = std::chrono::seconds(60);
constexpr auto kNameRecheck = std::chrono::seconds(1);
constexpr auto kDirectLimit = std::chrono::seconds(2);

// The identity of a segment that closed before its process was named:
// waits for the name resolution (at most 60 s after its entry's instant,
// never past the session's end), then names the process from its
// executable as a last resort.
boost::asio::awaitable<NameRecordPtr> find_identity(Shared& sh, platform::focus::Pid pid) {
  if (!sh.in.names) co_return nullptr;
  auto& names = *sh.in.names;
  auto& clock = *sh.in.clock;
  NameRecordPtr offered;
  bool observed = false;
  for (;;) {
    NameLookup found = names.lookup(pid);
    if (found.kind == NameLookup::Kind::resolved) co_return found.record;
    if (found.kind == NameLookup::Kind::failed) break;
    if (found.kind == NameLookup::Kind::unknown) {
      if (observed) break;
      names.observe_waiting(pid);
      observed = true;
      continue;
    }
    if (found.record) offered = found.record;
    const auto deadline = found.since ? *found.since + kNameWait : clock.now();
    if (sh.in.cancel.is_cancelled() || clock.now() >= deadline) break;
    // The change notice may have fired before we waited: look again at least once a second.
    const auto until = std::min(deadline, clock.now() + std::chrono::duration_cast<async::Clock::Duration>(kNameRecheck));
    co_await async::select(names.changed().notified(),
                           async::select(sh.in.cancel.cancelled(), clock.sleep_until(until)));
  }
  if (offered) co_return offered;
  auto queries = names.queries();
  if (!queries || !sh.in.blocking) co_return nullptr;
  auto direct = co_await async::timeout(clock, kDirectLimit, async::run_blocking(*sh.in.blocking, [queries, pid]() -> NameRecordPtr {
    auto image = queries->process_image_path(pid);
    if (!image) return nullptr;
    auto record = std::make_shared<NameRecord>();
    record->names = platform::focus::display_name_from_version_info(std::nullopt, image->second);
    record->provisional = true;
    return record;
  }));
  co_return direct ? *direct : nullptr;
}

boost::asio::awaitable<void> prepare_stage(Shared& sh) {
  if (sh.in.paint_records) co_await sh.in.paint_records->clean_up();
  while (auto s = co_await sh.spooled.receiver.receive()) {
    const ClosedSegment& c = s->message.segment;
    if (c.ended_at <= c.started_at) {
      if (s->spooled && sh.in.spool) co_await acknowledge(sh, s->id);
      continue;
    }
    if (!s->message.identity) s->message.identity = co_await find_identity(sh, c.process_id);
    std::optional<draft_persistence::FocusDraft> draft;
    bool failed = false;
    try {
      draft = build_draft_fields(*s);
    } catch (...) {
      failed = true;
    }
    if (draft && !draft->document_name && sh.in.paint_records) {
      if (auto app = paint_records_gate(*s->message.identity, c.attribution, c.title, c.ended_at,
                                        file_time_now(*sh.in.clock)))
        draft->document_name = co_await sh.in.paint_records->document(*app);
    }
    if (draft) {
      if (!co_await sh.drafts.sender.send(std::move(*draft))) break;
      continue;
    }
    if (s->spooled && sh.in.spool) co_await acknowledge(sh, s->id);
    if (failed) {
      SLOG_ERROR(kTarget, "focus segment dropped: it could not be prepared", {"category", "focus_naming_panic"});
    } else {
      SLOG_DEBUG(kTarget, "focus segment dropped: process could not be identified");
    }
  }
  sh.drafts.sender = {};
}

boost::asio::awaitable<DraftsOutcome> handoff_stage(Shared& sh) {
  std::optional<async::Clock::Instant> last_warning;
  while (auto draft = co_await sh.drafts.receiver.receive()) {
    auto sent = sh.in.writer.try_send(std::move(*draft));
    if (sent) continue;
    if (sent.error().reason == async::SendFailure::Closed) co_return DraftsOutcome::writer_gone;
    auto value = std::move(sent.error().value);
    auto& clock = *sh.in.clock;
    auto waited = co_await async::timeout(clock, kHandoffWarnAfter, sh.in.writer.send(value));
    if (waited) {
      if (!*waited) co_return DraftsOutcome::writer_gone;
      continue;
    }
    if (!last_warning || clock.now() - *last_warning >= kHandoffWarnEvery) {
      SLOG_WARN(kTarget, "focus draft handoff is waiting for the writer");
      last_warning = clock.now();
    }
    if (!co_await sh.in.writer.send(std::move(value))) co_return DraftsOutcome::writer_gone;
  }
  co_return DraftsOutcome::finished;
}

}  // namespace

boost::asio::awaitable<DraftsOutcome> run_drafts_task(DraftsInputs inputs) {
  const std::size_t capacity = std::max<std::size_t>(inputs.capacity, 1);
  auto sh = std::make_shared<Shared>(Shared{std::move(inputs), async::Channel<SpooledSegment>::create(capacity),
                                            async::Channel<draft_persistence::FocusDraft>::create(capacity),
                                            std::nullopt});
  auto spool = async::spawn(sh->in.executor, "focus.drafts.spool", [sh]() { return spool_stage(*sh); });
  auto prepare = async::spawn(sh->in.executor, "focus.drafts.prepare", [sh]() { return prepare_stage(*sh); });
  DraftsOutcome outcome = co_await handoff_stage(*sh);
  if (outcome == DraftsOutcome::writer_gone) {
    spool.abort();
    prepare.abort();
  }
  co_await spool.wait();
  co_await prepare.wait();
  co_return outcome;
}

}  // namespace sorvane::focus
