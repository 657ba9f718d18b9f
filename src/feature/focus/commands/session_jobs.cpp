#include "feature/focus/commands/session_jobs.hpp"

#include "app/assembly/session_handles.hpp"
#include "app/supervise/session_tasks.hpp"
#include "feature/focus/commands/context.hpp"
#include "feature/user/commands/register.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/transport/unary_call.hpp"
#include "platform/shell/shell.hpp"
#include "sorvane/v1/room_service.pb.hpp"

namespace sorvane::focus::commands {

using boost::asio::awaitable;

namespace {

using AccessToken = std::function<awaitable<std::optional<std::string>>()>;

// The session's token, or none when it cannot be had now.
AccessToken access_token_of(assembly::TokenSource tokens) {
  return [tokens = std::move(tokens)]() -> awaitable<std::optional<std::string>> {
    if (!tokens) co_return std::nullopt;
    auto token = co_await tokens();
    if (!token) co_return std::nullopt;
    co_return std::move(*token);
  };
}

// One method of the service with a bearer token.
template <class M>
auto service_call(std::shared_ptr<transport::HttpAuthTransport> transport) {
  return [transport = std::move(transport)](typename M::Request request, std::string token)
             -> awaitable<std::expected<typename M::Response, transport::TransportError>> {
    co_return co_await transport::unary_call<M>(transport, request, token);
  };
}

// Granted rewards into the session's reward channel, without waiting.
std::function<bool(std::vector<v1::RewardGrant>)> reward_sink(async::Sender<std::vector<assembly::RewardGrant>> sender) {
  return [sender = std::move(sender)](std::vector<v1::RewardGrant> grants) mutable {
    std::vector<assembly::RewardGrant> out;
    out.reserve(grants.size());
    for (auto& g : grants) out.push_back({std::move(g.id), std::move(g.currency_code), g.amount, std::move(g.reason)});
    return sender.try_send(std::move(out)).has_value();
  };
}

std::shared_ptr<AssemblyContextSource> context_source(registry::LoopContext& ctx) {
  if (!ctx.app) return nullptr;
  return std::dynamic_pointer_cast<AssemblyContextSource>(ctx.app->states().try_get<FocusContextSource>());
}

std::shared_ptr<assembly::SessionHandles> handles_of(registry::LoopContext& ctx) {
  return ctx.session ? ctx.session->handles->try_get<assembly::SessionHandles>() : nullptr;
}

std::shared_ptr<async::Clock> clock_of(registry::LoopContext& ctx) {
  return ctx.session ? ctx.session->clock : nullptr;
}

}  // namespace

std::shared_ptr<FocusContextSource> bind_assembly_focus_slot(platform::Shell& app) {
  auto source = app.states().try_get<FocusContextSource>();
  auto slot = app.states().try_get<assembly::FocusStateSlot>();
  if (auto bound = std::dynamic_pointer_cast<AssemblyContextSource>(source); bound && slot) {
    bound->bind_slot(slot);
    bound->bind_preferences(user::preferences_cache(app.states()));
  }
  return source;
}

sync::FocusSyncDeps focus_sync_deps(const assembly::SessionHandles& h, std::shared_ptr<sync::FocusSyncLoopStatus> status,
                                    std::shared_ptr<async::Clock> clock) {
  return sync::FocusSyncDeps{
      .pool = h.pool,
      .device_id = h.device.to_string(),
      .access_token = access_token_of(h.tokens),
      .push_call = service_call<v1::FocusService::SyncSnapshot>(h.transport),
      .pull_call = service_call<v1::FocusService::PullRecentRecords>(h.transport),
      .rewards = reward_sink(h.reward_grants),
      .records_changed = h.focus_records_changed,
      .status = std::move(status),
      .clock = std::move(clock),
      .jitter = {}};
}

evidence::RewardUploadDeps reward_upload_deps(const assembly::SessionHandles& h, std::shared_ptr<async::Clock> clock) {
  return {.pool = h.pool,
          .device_id = h.device.to_string(),
          .access_token = access_token_of(h.tokens),
          .clock = std::move(clock),
          .call = service_call<v1::FocusService::SubmitRewardEvidence>(h.transport),
          .rewards = reward_sink(h.reward_grants)};
}

evidence::RoomUploadDeps room_upload_deps(const assembly::SessionHandles& h, std::shared_ptr<async::Clock> clock) {
  return {.pool = h.pool,
          .device_id = h.device.to_string(),
          .access_token = access_token_of(h.tokens),
          .clock = std::move(clock),
          .call = service_call<v1::RoomService::SubmitRoomFocusEvidence>(h.transport)};
}

void register_focus_jobs(registry::Feature& f) {
  // Without the session's handles a job waits for the session's end rather
  // than return and be restarted at once.
  supervise::register_job(f, "focus.sync", [](registry::LoopContext& ctx) -> awaitable<void> {
    if (ctx.app) bind_assembly_focus_slot(*ctx.app);
    auto handles = handles_of(ctx);
    if (!handles) {
      co_await ctx.token.cancelled();
      co_return;
    }
    auto status = std::make_shared<sync::FocusSyncLoopStatus>();
    if (auto source = context_source(ctx)) source->bind_sync_status(status);
    co_await sync::run_focus_sync_loop(focus_sync_deps(*handles, status, clock_of(ctx)), ctx.token);
  });
  supervise::register_job(f, "focus.reward_upload", [](registry::LoopContext& ctx) -> awaitable<void> {
    auto handles = handles_of(ctx);
    if (!handles) co_return;
    co_await evidence::run_reward_evidence_upload(reward_upload_deps(*handles, clock_of(ctx)), ctx.token);
  });
  supervise::register_job(f, "room.focus_evidence_upload", [](registry::LoopContext& ctx) -> awaitable<void> {
    auto handles = handles_of(ctx);
    if (!handles) co_return;
    co_await evidence::run_room_focus_evidence_upload(room_upload_deps(*handles, clock_of(ctx)), ctx.token);
  });
}

}  // namespace sorvane::focus::commands
