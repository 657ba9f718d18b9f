#include "app/draft_persistence/draft_persistence.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/supervise/supervisor.hpp"
#include "kernel/async/select.hpp"
#include "kernel/json/value.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/token/commit_action.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::draft_persistence {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Duration = async::Clock::Duration;

namespace {

constexpr auto kSealLimit = 1s;
constexpr auto kWriteLimit = 6s;
constexpr auto kRetryPause = 100ms;
constexpr Duration kFirstBackoff = 250ms;
constexpr Duration kLongestBackoff = 30s;
constexpr auto kWarningEvery = 60s;
constexpr auto kFirstEscalation = 120s;
constexpr auto kEscalationEvery = 600s;
constexpr auto kRecordsChangedEvery = 1s;
constexpr auto kMaxSpan = std::chrono::seconds(28'800);

struct Attempt {
  bool saved = false;
  DraftFailureCategory category = DraftFailureCategory::SqliteWrite;
  std::uint32_t write_tries = 1;
};

struct Outcome {
  enum class Kind : std::uint8_t { Saved, Dropped, Lost };
  Kind kind = Kind::Saved;
  DraftFailureCategory category = DraftFailureCategory::SqliteWrite;
  std::uint32_t write_tries = 0;
};

// "focus:tracking_failed" with "records_unsaved", only while the drain's
// session is the current one.
void report_records_unsaved(const DrainDeps& deps) {
  platform::Shell* app = deps.app;
  token::commit_for_session(deps.session, [app] {
    if (app) result::discard(app->emit_all("focus:tracking_failed", json::Value("records_unsaved")), "dropped unlogged");
  });
}

asio::awaitable<Attempt> save_attempt(const FocusDraft& draft, const DrainDeps& deps, WallTime created_at) {
  async::Clock& clock = *deps.clock;
  DraftPersistence& store = *deps.persistence;
  auto sealed =
      co_await async::timeout(clock, kSealLimit, store.seal_draft_texts(draft.window_title, draft.document_name.value_or("")));
  if (!sealed) co_return Attempt{false, DraftFailureCategory::EncryptionTimeout, 1};
  if (!*sealed) co_return Attempt{false, DraftFailureCategory::Encryption, 1};
  DraftRow row = store.build_app_usage_row(draft.id, deps.device_id, draft, std::move(**sealed), created_at);
  std::optional<RewardEvidence> evidence;
  if (draft.workspace_lease_generation) {
    evidence = RewardEvidence{deps.device_id, draft.start, clamp_span_end(draft.start, draft.end),
                              *draft.workspace_lease_generation};
  }
  for (std::uint32_t tries = 1;; ++tries) {
    auto written = co_await async::timeout(clock, kWriteLimit, store.commit_focus_draft(row, draft, evidence));
    DraftFailureCategory category = DraftFailureCategory::SqliteTimeout;
    if (written) {
      if (*written) co_return Attempt{true, {}, tries};
      category = store.classify_draft_write_error(written->error());
    }
    const bool transient = category == DraftFailureCategory::SqliteBusy || category == DraftFailureCategory::SqliteTimeout;
    if (tries == 1 && transient) {
      co_await clock.sleep(kRetryPause);
      continue;
    }
    co_return Attempt{false, category, tries};
  }
}

asio::awaitable<Outcome> persist_focus_draft(const FocusDraft& draft, const DrainDeps& deps) {
  async::Clock& clock = *deps.clock;
  const WallTime created_at = clock.wall_now();
  Duration backoff = kFirstBackoff;
  std::uint32_t attempts = 0;
  std::uint32_t invalid = 0;
  std::optional<async::Clock::Instant> last_warning;
  auto escalation = clock.now() + kFirstEscalation;
  for (;;) {
    ++attempts;
    Attempt a = co_await save_attempt(draft, deps, created_at);
    if (a.saved) {
      if (attempts >= 2) SLOG_INFO(kLogTarget, "focus draft saved after retrying", {"attempts", attempts});
      co_return Outcome{Outcome::Kind::Saved, {}, a.write_tries};
    }
    // Before the cancellation test: a third refusal is dropped even after
    // sign-out.
    if (a.category == DraftFailureCategory::SqliteInvalid && ++invalid >= 3) {
      co_return Outcome{Outcome::Kind::Dropped, a.category, a.write_tries};
    }
    if (deps.token.is_cancelled()) co_return Outcome{Outcome::Kind::Lost, a.category, a.write_tries};
    const auto now = clock.now();
    if (!last_warning || now - *last_warning >= kWarningEvery) {
      last_warning = now;
      SLOG_WARN(kLogTarget, "focus draft not saved yet; retrying", {"category", category_text(a.category)},
                {"attempts", attempts});
    }
    if (now >= escalation) {
      escalation = now + kEscalationEvery;
      report_records_unsaved(deps);
    }
    co_await async::select(clock.sleep(backoff), deps.token.cancelled());
    backoff = std::min(backoff * 2, kLongestBackoff);
  }
}

// The next draft, or none when the queue closed; nothing when the deadline
// comes first. A draft that arrived is never lost to the deadline.
asio::awaitable<std::optional<std::optional<FocusDraft>>> receive_until(async::Clock& clock,
                                                                        async::Clock::Instant deadline,
                                                                        async::Receiver<FocusDraft>& queue) {
  std::optional<std::optional<FocusDraft>> got;
  auto receive = [&]() -> asio::awaitable<void> { got.emplace(co_await queue.receive()); };
  co_await async::detail::race(clock.sleep_until(deadline), receive());
  co_return got;
}

// Whether this task is being aborted, which no catch may swallow.
asio::awaitable<bool> being_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> acknowledge(const DrainDeps& deps, const ids::Uuid& id) {
  std::exception_ptr failure;
  try {
    co_await async::run_blocking(deps.blocking, [spool = deps.spool, id] { spool->acknowledge_spooled_draft(id); });
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed acknowledgement leaves the draft in the spool; the drain goes on.
  if (failure && co_await being_aborted()) std::rethrow_exception(failure);
}

}  // namespace

std::string_view category_text(DraftFailureCategory category) {
  switch (category) {
    case DraftFailureCategory::Encryption: return "encryption";
    case DraftFailureCategory::EncryptionTimeout: return "encryption_timeout";
    case DraftFailureCategory::SqliteBusy: return "sqlite_busy";
    case DraftFailureCategory::SqliteTimeout: return "sqlite_timeout";
    case DraftFailureCategory::SqliteWrite: return "sqlite_write";
    case DraftFailureCategory::SqliteInvalid: return "sqlite_invalid";
  }
  return "sqlite_write";
}

WallTime clamp_span_end(WallTime start, WallTime end) {
  if (end < start) return end;
  if (std::chrono::duration_cast<std::chrono::seconds>(end - start) > kMaxSpan) return start + kMaxSpan;
  return end;
}

asio::awaitable<void> run_focus_draft_drain(async::Receiver<FocusDraft>& queue, const DrainDeps& deps) {
  async::Clock& clock = *deps.clock;
  auto deadline = clock.now();
  bool pending = false;
  auto notify = [&] {
    deps.notify_records_changed();
    pending = false;
    deadline = clock.now() + kRecordsChangedEvery;
  };
  for (;;) {
    // The deadline is tested before the queue.
    if (pending && clock.now() >= deadline) {
      notify();
      continue;
    }
    std::optional<FocusDraft> draft;
    if (pending) {
      auto got = co_await receive_until(clock, deadline, queue);
      if (!got) continue;
      draft = std::move(*got);
    } else {
      draft = co_await queue.receive();
    }
    if (!draft) {
      if (pending) deps.notify_records_changed();
      SLOG_INFO(kAssemblyLogTarget, "focus draft drain task 退出（mpsc 关闭）");
      co_return;
    }

    Outcome outcome = co_await persist_focus_draft(*draft, deps);
    switch (outcome.kind) {
      case Outcome::Kind::Saved:
        if (deps.spool) co_await acknowledge(deps, draft->id);
        if (clock.now() >= deadline) {
          notify();
        } else {
          pending = true;
        }
        break;
      case Outcome::Kind::Lost:
        deps.draft_failed->store(true);
        SLOG_ERROR(kAssemblyLogTarget, "focus draft not saved before the session ended",
                   {"category", category_text(outcome.category)}, {"queued_drafts", std::uint64_t{queue.buffered()}});
        if (!deps.spool) report_records_unsaved(deps);
        break;
      case Outcome::Kind::Dropped:
        // Not acknowledged: the spool keeps it, and the next sign-in's replay
        // tries it again.
        SLOG_ERROR(kAssemblyLogTarget, "focus draft dropped: the row is invalid",
                   {"category", category_text(outcome.category)}, {"attempts", outcome.write_tries},
                   {"kept_in_spool", deps.spool != nullptr});
        if (!deps.spool) report_records_unsaved(deps);
        break;
    }
  }
}

namespace {

// The queue outlives each run of the drain.
struct DrainQueue {
  async::Mutex lock;
  async::Receiver<FocusDraft> receiver;
};

asio::awaitable<supervise::TaskExit> drain_run(std::shared_ptr<DrainQueue> queue, DrainDeps deps,
                                               std::shared_ptr<std::atomic<bool>> panicked) {
  auto held = co_await queue->lock.lock();
  std::exception_ptr failure;
  try {
    co_await run_focus_draft_drain(queue->receiver, deps);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !co_await being_aborted() && !panicked->exchange(true)) {
    // The draft in hand stays in the spool; the pages learn of it once.
    deps.draft_failed->store(true);
    report_records_unsaved(deps);
  }
  if (failure) std::rethrow_exception(failure);
  co_return supervise::TaskExit::completed();
}

}  // namespace

async::TaskHandle spawn_focus_draft_drain(const boost::asio::any_io_executor& executor,
                                          async::Receiver<FocusDraft> queue, DrainDeps deps) {
  auto shared = std::make_shared<DrainQueue>();
  shared->receiver = std::move(queue);
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  supervise::SupervisorEnv env{executor, deps.clock, std::nullopt};
  async::CancellationToken token = deps.token;
  return supervise::spawn_supervised(std::move(env), "focus.draft_drain", std::move(token),
                                     supervise::session_policy(false),
                                     [shared, deps = std::move(deps), panicked] { return drain_run(shared, deps, panicked); });
}

}  // namespace sorvane::draft_persistence
