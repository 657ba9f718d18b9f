#include "feature/toolbox/mod.hpp"

#include "feature/settings_file/runtime.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/db/schema.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

asio::awaitable<void> empty_toolbox_context(const ToolboxStateSlot& slot) {
  std::optional<ToolboxContextGeneric> old;
  {
    auto guard = co_await slot.write();
    old = std::exchange(*guard, std::nullopt);
  }
}

asio::awaitable<std::optional<ToolboxContextGeneric>> prepare_toolbox(ToolboxPreparation p) {
  platform::Shell& app = *p.app;
  auto active = app.states().try_get<ToolboxActiveFlag>();
  auto ports = app.states().try_get<ToolboxPorts>();
  if (!active || !ports) co_return std::nullopt;
  if (auto settings = app.states().try_get<settings_file::SettingsRuntime>()) {
    settings->update_ports([&](settings_file::SettingsPorts& sp) { sp.pomodoro = toolbox_pomodoro_store(app); });
  }
  auto engine = std::make_shared<ToolboxEngine>(engine_core_from_config(TimerConfig{}));
  const ToolboxChangedHook changed = toolbox_changed_hook(app, p.gate, engine);
  auto signals = sync::new_sync_signals();
  if (active->get()) signals->set_active(true);

  const auto language = static_cast<std::uint8_t>(ui_language::resolve_ui_language());
  if (auto seeded = co_await seed_toolbox_engine(p.pool, *p.cipher, *engine, language); !seeded) {
    SLOG_WARN(kAssemblyLogTarget, "toolbox 引擎播种失败（使用默认配置继续）", {"e", seeded.error().to_string()});
  }
  ToolboxSyncInputs sync_inputs{p.pool, p.transport, std::move(p.access_token), signals, p.device.to_string(),
                                p.clock, changed};
  p.handles->manage(ToolboxSession{p.pool, p.cipher, engine, signals, ports->get(), std::move(sync_inputs)});
  co_return ToolboxContextGeneric{.user_id = p.user,
                                  .gate = p.gate,
                                  .engine = engine,
                                  .sync = signals,
                                  .pool = p.pool,
                                  .cipher = p.cipher,
                                  .clock = p.clock,
                                  .instance_id = ids::new_uuid_v7(p.clock->wall_now())};
}

ToolboxRuntime toolbox_runtime(std::vector<async::TaskHandle> started, const async::CancellationToken& token) {
  // The table starts the sync loop first; the runtime keeps [engine, sync].
  std::reverse(started.begin(), started.end());
  return ToolboxRuntime{std::move(started), token};
}

asio::awaitable<std::expected<void, std::string>> run_toolbox_step(ToolboxStep step) {
  platform::Shell& app = *step.app;
  const supervise::SessionInputs& session = *step.start.inputs;
  auto state_slot = app.states().try_get<ToolboxStateSlot>();
  auto runtime_slot = app.states().try_get<ToolboxRuntimeSlot>();
  if (!state_slot || !runtime_slot) co_return std::expected<void, std::string>{};

  // The schema; a failure leaves the toolbox not ready, and assembly goes on.
  if (auto schema = co_await run_toolbox_schema(step.pool); !schema) {
    SLOG_WARN(kAssemblyLogTarget, "toolbox migrate 失败：slot 留 None（toolbox 命令 not_ready），不拖死装配",
              {"e", schema.error().to_string()});
    co_await empty_toolbox_context(*state_slot);
    co_return std::expected<void, std::string>{};
  }
  auto user = ids::Uuid::parse(session.lease.user_id);
  if (!user) co_return std::unexpected(std::string(session::kLeaseUserNotUuidPrefix) + user.error());

  const async::CancellationToken token = session.lease.cancel.child();
  auto context = co_await prepare_toolbox(ToolboxPreparation{
      &app, session.lease.commit_gate, session.handles, *user, session.device_id, session.clock, step.pool,
      step.cipher, step.transport,
      [lease = session.lease, ensure = step.ensure_access_token]() -> asio::awaitable<std::optional<std::string>> {
        co_return co_await session::access_token_for_user(lease, ensure);
      }});
  if (!context) co_return std::expected<void, std::string>{};

  auto runtime_guard = co_await runtime_slot->write();
  auto state_guard = co_await state_slot->write();
  std::optional<ToolboxRuntime> replaced;
  const bool published = session.lease.commit_gate.run_if_current([&] {
    auto started = supervise::start_feature_tasks(step.start, supervise::Starter::Toolbox, token);
    *state_guard = std::move(*context);
    replaced = std::exchange(*runtime_guard, toolbox_runtime(std::move(started), token));
  });
  if (!published) co_return std::unexpected(std::string("认证 session 已切换，拒绝发布 toolbox runtime"));
  co_return std::expected<void, std::string>{};
}

void emit_toolbox_runtime_ready(platform::Shell& app, std::string_view user_id) {
  const std::string payload = R"({"user_id":)" + json::to_text(json::Value(std::string(user_id))) + "}";
  auto emitted = app.emit_text_all("toolbox:runtime-ready", payload);
  if (!emitted) SLOG_WARN(kToolboxLogTarget, "toolbox:runtime-ready emit 失败", {"e", emitted.error()});
}

asio::awaitable<void> announce_toolbox_ready(platform::Shell& app, std::function<bool()> epoch_current,
                                             std::string user_id) {
  if (!epoch_current()) co_return;
  auto user = ids::Uuid::parse(user_id);
  if (!user) co_return;
  auto slot = app.states().try_get<ToolboxStateSlot>();
  if (!slot) co_return;
  {
    auto held = co_await slot->read();
    if (!held || held->user_id != *user) co_return;
  }
  if (!epoch_current()) co_return;
  emit_toolbox_runtime_ready(app, user_id);
}

asio::awaitable<ContextGuard> acquire_toolbox_context(const ToolboxStateSlot& slot) { co_return co_await slot.read(); }

CmdResult<ToolboxChange> start_pomodoro_focus(const ToolboxContextGeneric& ctx, std::int64_t now) {
  return ctx.engine->with_core([&](EngineCore& core) -> CmdResult<ToolboxChange> {
    if (!start_pomodoro(core, now)) return std::unexpected(cmd_error_invalid_state());
    return ToolboxChange{toolbox_timer_snapshot(core, now)};
  });
}

CmdResult<void> commit_toolbox_change(platform::Shell& app, const ToolboxContextGeneric& ctx, ToolboxChange change) {
  return commit_toolbox_timer_emit(app, ctx, change.snapshot);
}

namespace {

class ToolboxPomodoroStore final : public settings_file::PomodoroStore {
 public:
  explicit ToolboxPomodoroStore(platform::Shell& app) : app_(app) {}

  asio::awaitable<std::expected<settings_file::TimerConfig, cmd_ctx::CmdError>> get_timer_config(
      const std::string& user_id) override {
    auto slot = app_.states().try_get<ToolboxStateSlot>();
    if (!slot) co_return std::unexpected(not_ready());
    auto config = co_await toolbox::get_timer_config(*slot, user_id);
    if (!config) co_return std::unexpected(std::move(config.error()));
    co_return settings_file::TimerConfig{config->duration_minutes,   config->session_label,
                                         config->selected_preset,    config->selected_tag_id,
                                         config->short_break_minutes, config->long_break_minutes};
  }

  asio::awaitable<std::expected<void, cmd_ctx::CmdError>> set_pomodoro_config(
      const std::string& user_id, const settings_file::PomodoroConfigArgs& args) override {
    auto slot = app_.states().try_get<ToolboxStateSlot>();
    if (!slot) co_return std::unexpected(not_ready());
    PomodoroConfigArgs ours{args.duration_minutes,    args.session_label,      args.selected_preset,
                            args.selected_tag_id,     args.short_break_minutes, args.long_break_minutes};
    auto done = co_await toolbox_pomodoro_config_set(std::ref(app_), slot, user_id, std::move(ours));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return std::expected<void, cmd_ctx::CmdError>{};
  }

 private:
  platform::Shell& app_;
};

}  // namespace

std::shared_ptr<settings_file::PomodoroStore> toolbox_pomodoro_store(platform::Shell& app) {
  return std::make_shared<ToolboxPomodoroStore>(app);
}

}  // namespace sorvane::toolbox
