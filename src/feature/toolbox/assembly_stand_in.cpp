#include "feature/toolbox/assembly_stand_in.hpp"

#include <filesystem>
#include <system_error>

#include "app/mod/assembly_guard.hpp"
#include "app/mod/session_tokens.hpp"
#include "app/supervise/mailbox.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/toolbox/mod.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "lib/registry/feature_registry.hpp"
#include "platform/folders/known_folders.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

// The focus ticks' long-lived sending end: kept with the session until the
// forwarder takes it over.
struct FocusTickSender {
  std::shared_ptr<async::Sender<FocusTick>> sender;
};

}  // namespace

asio::awaitable<void> run_toolbox_assembly_stand_in(platform::Shell& app, session::LoggedInPayload payload,
                                                    std::shared_ptr<async::Clock> clock, async::BlockingPool blocking) {
  auto assembly = app.states().try_get<session::AssemblyGuard>();
  auto leases = app.states().try_get<session::AuthSessionLeaseRegistry>();
  auto auth = app.states().try_get<auth::AuthState>();
  if (!assembly || !leases || !auth || !auth->tokens) co_return;
  std::optional<session::RuntimeLease> kept;
  {
    auto guard = co_await assembly->lock();
    auto lease = leases->publish_runtime_lease(app, payload.auth_epoch, payload.user_id);
    if (!lease) {
      SLOG_INFO(kAssemblyLogTarget, "装配放弃：会话已切换", {"e", lease.error()});
      co_return;
    }
    auto user = ids::Uuid::parse(payload.user_id);
    auto folder = user ? platform::user_data_dir(auth->folders, *user) : std::nullopt;
    if (!folder) co_return;
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made) {
      SLOG_WARN(kAssemblyLogTarget, "账户目录创建失败", {"e", made.message()});
      co_return;
    }
    db::Pool pool(blocking, db::PoolOptions{.open = {.path = (*folder / "data.db").string()}, .max_connections = 4});

    const session::EnsureAccessToken ensure = [tokens = auth->tokens] { return token::ensure_access_token(tokens); };
    auto key_manager = std::make_shared<encryption::KeyManager>(auth->transport, auth->vault, *user, blocking);
    auto token = co_await session::access_token_for_user(*lease, ensure);
    auto activated = token ? co_await key_manager->on_login(std::move(token)) : co_await key_manager->on_login_offline();
    if (!activated) SLOG_WARN(kAssemblyLogTarget, "数据密钥未就绪", {"e", activated.error().display()});
    auto cipher = std::make_shared<focus::EncryptionAdapter>(key_manager, *user);

    auto vault = auth->vault;
    auto device = co_await async::run_blocking(blocking, [vault] { return vault->vault_device_id(); });
    if (!device) co_return;
    auto inputs = std::make_shared<supervise::SessionInputs>(
        supervise::SessionInputs{.lease = *lease, .device_id = *device, .clock = clock});
    auto ticks = async::Channel<FocusTick>::create(8);
    inputs->handles->manage(FocusTickSender{std::make_shared<async::Sender<FocusTick>>(std::move(ticks.sender))});
    auto [mailbox, capacity] = supervise::new_task_mailbox(std::move(ticks.receiver), 8);
    inputs->mailboxes.emplace("toolbox.engine", supervise::erase_mailbox(mailbox));

    auto done = co_await run_toolbox_step(ToolboxStep{
        &app, supervise::SessionStart{app.executor(), inputs, app.states().try_get<registry::FeatureSteps>()}, pool,
        cipher, auth->transport, ensure});
    if (!done) {
      SLOG_WARN(kAssemblyLogTarget, "toolbox 装配失败", {"e", done.error()});
      co_return;
    }
    kept = *lease;
  }
  co_await announce_toolbox_ready(app, [gate = kept->commit_gate] { return gate.is_current(); }, payload.user_id);
}

}  // namespace sorvane::toolbox
