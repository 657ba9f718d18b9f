#include "feature/notes/step.hpp"

#include <optional>
#include <utility>

#include "app/teardown/joins.hpp"
#include "feature/notes/context.hpp"
#include "feature/notes/sync.hpp"
#include "kernel/json/value.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::function<void()> notes_changed_hook(platform::Shell* app, session::SessionCommitGate gate) {
  return [app, gate = std::move(gate)] {
    if (app == nullptr) return;
    gate.run_if_current([app] {
      auto emitted = app->emit_all("notes:changed", json::Value());
      if (!emitted) SLOG_WARN(kAssemblyLogTarget, "notes:changed emit 失败", {"e", logging::Debug{emitted.error()}});
    });
  };
}

asio::awaitable<std::expected<void, std::string>> run_notes_step(session::RuntimeLease lease, NotesStepInputs inputs) {
  platform::Shell* app = lease.app;
  auto& states = app->states();
  auto state_slot = states.try_get<NotesStateSlot>();
  auto runtime_slot = states.try_get<NotesRuntimeSlot>();
  auto flag = states.try_get<NotesActiveFlag>();
  if (!state_slot || !runtime_slot) co_return std::expected<void, std::string>{};

  if (auto schema = co_await migrate_notes_schema(inputs.pool); !schema) {
    SLOG_WARN(kAssemblyLogTarget, "notes migrate 失败：slot 留 None（notes 命令 not_ready），不拖死装配",
              {"e", schema.error().to_string()});
    co_await state_slot->clear();
    co_return std::expected<void, std::string>{};
  }

  const supervise::SessionInputs& session = *inputs.start.inputs;
  std::shared_ptr<async::Clock> clock = session.clock ? session.clock : std::make_shared<async::SystemClock>();
  async::CancellationToken token = lease.cancel.child();
  sync::SyncDriverConfig config = sync::new_sync_driver_config(inputs.pool, inputs.access_token, token, clock);
  auto job = std::make_shared<NotesSyncJob>(NotesSyncJob{
      config, notes_sync_feature({inputs.transport, session.device_id, notes_changed_hook(app, lease.commit_gate)})});
  std::shared_ptr<sync::SyncSignals> signals = config.signals;
  if (flag && flag->value->load()) signals->set_active(true);

  NotesContextGeneric context{{inputs.pool, inputs.keys}, signals, clock, std::make_shared<NoteIds>(clock)};
  std::optional<NotesRuntime> replaced;
  bool ran = false;
  {
    auto runtime_guard = co_await runtime_slot->write();
    auto state_guard = co_await state_slot->write();
    ran = lease.commit_gate.run_if_current([&] {
      session.handles->manage_shared(std::make_shared<NotesSyncJobCell>());
      session.handles->try_get<NotesSyncJobCell>()->set(job);
      auto tasks = supervise::start_feature_tasks(inputs.start, supervise::Starter::Notes, token);
      *state_guard = std::move(context);
      replaced = std::exchange(*runtime_guard, NotesRuntime{token, std::move(tasks), signals});
      if (replaced) replaced->token.cancel();
    });
  }
  if (replaced) {
    // Whatever a former sign-in left is stopped, not dropped.
    SLOG_WARN(kAssemblyLogTarget, "post-login: replaced a value left in slot", {"slot", "NotesRuntimeSlot"});
    co_await teardown::join_handles_with_deadline(*clock, std::move(replaced->tasks), 5s);
  }
  if (!ran) co_return std::unexpected(std::string(kStaleNotesPublication));
  co_return std::expected<void, std::string>{};
}

}  // namespace sorvane::notes
