#include "app/teardown/teardown.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/mod/lease_registry.hpp"
#include "app/teardown/joins.hpp"
#include "app/teardown/reset_rows.hpp"
#include "app/teardown/state_reset.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/json/value.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::teardown {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kBackgroundLimit = 15s;
constexpr auto kLoopLimit = 5s;
constexpr auto kPoolCloseLimit = 5000ms;

// Runs the registered treatment of reset rows, one at a time.
class ResetRows {
 public:
  explicit ResetRows(platform::Shell& app)
      : app_(app), steps_(app.states().try_get<registry::FeatureSteps>()) {}

  asio::awaitable<registry::TeardownContext> run(int number) {
    registry::TeardownContext ctx{app_, kResetRows[static_cast<std::size_t>(number - 1)], {}, {}};
    const auto* step = steps_ ? steps_->teardown_step(ctx.row) : nullptr;
    if (step == nullptr) co_return ctx;
    std::exception_ptr failure;
    try {
      co_await step->run(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
    // One row's failure does not stop the sequence.
    if (failure) SLOG_WARN(kLogTarget, "teardown: reset row failed; continuing", {"row", ctx.row});
    co_return ctx;
  }

  asio::awaitable<void> run_range(int first, int last) {
    for (int n = first; n <= last; ++n) co_await run(n);
  }

 private:
  platform::Shell& app_;
  std::shared_ptr<const registry::FeatureSteps> steps_;
};

// A taken runtime's tokens are cancelled as soon as it is taken.
std::vector<async::TaskHandle> cancel_and_keep(std::optional<TakenRuntime>& runtime) {
  if (!runtime) return {};
  for (const auto& token : runtime->tokens) token.cancel();
  return std::move(runtime->tasks);
}

bool incomplete_or_failed(const TaskJoinOutcome& o) { return o.incomplete || o.failed; }

asio::awaitable<void> join_loops(async::Clock& clock, std::optional<std::vector<async::TaskHandle>> tasks,
                                 std::string_view warning) {
  if (!tasks) co_return;
  auto outcome = co_await join_handles_with_deadline(clock, std::move(*tasks), kLoopLimit);
  if (incomplete_or_failed(outcome)) SLOG_WARN(kLogTarget, warning);
}

asio::awaitable<void> remove_data_keys(platform::Shell& app, const TeardownEnv& env, const ids::Uuid& user) {
  auto vault = app.states().try_get<vault::StrongholdSecretStore>();
  if (!vault) co_return;
  // A failed write leaves the removal pending in the open vault: the next
  // write of the vault, or its close at exit, persists it.
  auto removed = co_await async::run_blocking(env.blocking, [vault, user] { return vault->vault_remove_user_deks(user); });
  if (!removed) {
    SLOG_WARN(kLogTarget, "logout：清本账号 vault DEK 失败", {"e", logging::Debug{removed.error().debug()}},
              {"user_id", user.to_string()});
  }
}

asio::awaitable<void> close_pool(db::Pool& pool) {
  auto report = co_await pool.close(kPoolCloseLimit);
  if (report.complete()) {
    SLOG_INFO(kLogTarget, "logout：per-user LocalDb 已关池");
  } else {
    SLOG_WARN(kLogTarget, "logout：per-user LocalDb 关池超时（5s），由句柄 drop 兜底");
  }
}

}  // namespace

asio::awaitable<void> logout_teardown(platform::Shell& app, TeardownEnv env, TeardownOptions options) {
  async::Clock& clock = *env.clock;
  auto& states = app.states();
  ResetRows rows(app);

  // 1. The session scope: its token is cancelled, its tasks handed over.
  session::ClosedSessionScope closed;
  if (auto registry = states.try_get<session::AuthSessionLeaseRegistry>()) closed = registry->close_session_scope();

  // 2, 3.
  co_await rows.run_range(1, 4);

  // 4. The focus runtime.
  session::SessionTaskGroups background;
  std::optional<focus_pipeline::FocusRuntime> focus;
  if (auto slot = states.try_get<focus_pipeline::FocusRuntimeSlot>()) focus = co_await slot->take();
  if (focus) {
    for (const auto& token : focus->tokens) token.cancel();
    SLOG_INFO(kLogTarget, "logout：已撤销 PollLoop / SyncLoop / room focus uplink / friend uplink");
    focus->channel_sender.reset();
    background = std::move(focus->tasks);
  }
  merge_session_task_lists(background, {std::move(closed.first), std::move(closed.second)});

  // 5 to 10. The feature runtimes and the event streams.
  auto activity_tags = (co_await rows.run(6)).runtime;
  auto activity_tag_tasks = cancel_and_keep(activity_tags);
  co_await rows.run(7);
  auto notes = (co_await rows.run(8)).runtime;
  auto notes_tasks = cancel_and_keep(notes);
  auto toolbox = (co_await rows.run(9)).runtime;
  auto toolbox_tasks = cancel_and_keep(toolbox);
  auto calendar = (co_await rows.run(10)).runtime;
  auto calendar_tasks = cancel_and_keep(calendar);
  auto user_stream = (co_await rows.run(11)).runtime;
  auto user_stream_tasks = cancel_and_keep(user_stream);
  auto room_stream = (co_await rows.run(12)).runtime;
  auto room_stream_tasks = cancel_and_keep(room_stream);
  if (room_stream) SLOG_INFO(kLogTarget, "logout：已撤销 live room SSE runtime", {"room_id", room_stream->room_id});

  // 11. The background tasks, under one deadline.
  TaskJoinOutcome joined;
  if (!background.first.empty() || !background.second.empty()) {
    auto order = order_session_tasks(std::move(background.first), std::move(background.second));
    joined = co_await join_tasks_with_deadline(clock, std::move(order), kBackgroundLimit);
    if (incomplete_or_failed(joined)) {
      SLOG_WARN(kLogTarget, "logout：后台任务 join 未完整完成——超时任务已 abort+await 后继续关池");
    }
  }

  // 12. Whether the focus session's last drafts are durable.
  const bool poll_failed = focus && focus->poll_failed->load();
  const bool draft_failed = focus && focus->draft_failed->load();
  if (poll_failed || draft_failed || joined.focus_join_incomplete) {
    SLOG_ERROR(kLogTarget, "logout：focus finalized draft durability was not verified", {"poll_failed", poll_failed},
               {"draft_failed", draft_failed}, {"focus_join_incomplete", joined.focus_join_incomplete});
    result::discard(app.emit_all("focus:tracking_failed", json::Value("logout_unverified")),
                    "a failed emit is dropped");
  }

  // 13. The event streams, the user's first.
  std::vector<async::TaskHandle> streams = std::move(user_stream_tasks);
  for (auto& t : room_stream_tasks) streams.push_back(std::move(t));
  if (!streams.empty()) {
    co_await join_loops(clock, std::move(streams), "logout：SSE loop join 未完整完成（超时任务已 abort+await）");
  }

  // 14. The activity tag sync loop.
  if (activity_tags && !activity_tag_tasks.empty()) {
    async::TaskHandle loop = activity_tag_tasks.front();
    auto ended = co_await join_one_with_limit(clock, loop, kLoopLimit);
    if (ended.end == SingleJoin::End::JoinError) {
      SLOG_WARN(kLogTarget, "logout: ActivityTag sync loop join failed", {"error", ended.error});
    } else if (ended.end == SingleJoin::End::TimedOut) {
      SLOG_WARN(kLogTarget, "logout: ActivityTag sync loop join timed out; aborting before DB close");
      co_await abort_and_wait(clock, loop);
    }
  }

  // 15 to 17. Notes, toolbox and calendar loops, then their slots and flags.
  co_await join_loops(clock, notes ? std::optional(std::move(notes_tasks)) : std::nullopt,
                      "logout：notes sync loop join 未完整完成（超时任务已 abort+await）");
  co_await rows.run(13);
  co_await join_loops(clock, toolbox ? std::optional(std::move(toolbox_tasks)) : std::nullopt,
                      "logout：toolbox engine/sync loop join 未完整完成（超时任务已 abort+await）");
  co_await rows.run_range(14, 15);
  co_await join_loops(clock, calendar ? std::optional(std::move(calendar_tasks)) : std::nullopt,
                      "logout: calendar runtime joins incomplete; timed-out tasks aborted before database close");
  co_await rows.run_range(16, 17);

  // 18.
  co_await rows.run_range(18, 21);

  // 19. The account part of the tracking state.
  if (auto tracking = states.try_get<focus_pipeline::TrackingSettingsState>()) {
    co_await reset_tracking_for_logout(*tracking);
  }

  // 20. The focus context: the account's user and pool.
  auto focus_context = (co_await rows.run(23)).focus_context;

  // 21. The account's data keys.
  std::optional<ids::Uuid> account = focus_context ? std::optional(focus_context->user) : closed.user;
  if (options.remove_data_keys && account) co_await remove_data_keys(app, env, *account);

  // 22. The account's database pool, then the context with it.
  if (focus_context && focus_context->pool) co_await close_pool(*focus_context->pool);
  focus_context.reset();

  // 23. What is left, in the rows' order.
  co_await rows.run_range(25, 35);
  if (auto slot = states.try_get<cmd_ctx::CmdContextSlot>()) co_await slot->clear();
  co_await rows.run_range(37, 38);
  if (auto preferences = states.try_get<focus_pipeline::PreferencesCache>()) {
    co_await reset_preferences_for_logout(*preferences);
  }
  co_await rows.run(40);

  // 24.
  result::discard(app.emit_all("app-icon:shared-invalidated", json::Value(json::Object())),
                  "a failed emit is dropped");
}

asio::awaitable<void> run_logout_teardown_event(platform::Shell& app, TeardownEnv env,
                                                std::uint64_t expected_auth_epoch) {
  auto guard = app.states().try_get<session::AssemblyGuard>();
  auto registry = app.states().try_get<session::AuthSessionLeaseRegistry>();
  if (!guard || !registry) co_return;
  auto held = co_await guard->lock();
  if (registry->lifecycle().epoch() == expected_auth_epoch) {
    co_await logout_teardown(app, std::move(env), {.remove_data_keys = true});
    co_return;
  }
  held.unlock();
  SLOG_DEBUG(kLogTarget, "忽略已过期的登出 teardown 事件", {"expected_auth_epoch", expected_auth_epoch});
}

asio::awaitable<void> update_teardown(platform::Shell& app, TeardownEnv env) {
  auto guard = app.states().try_get<session::AssemblyGuard>();
  std::optional<async::MutexGuard> held;
  if (guard) held.emplace(co_await guard->lock());
  co_await logout_teardown(app, std::move(env), {.remove_data_keys = false});
}

}  // namespace sorvane::teardown
