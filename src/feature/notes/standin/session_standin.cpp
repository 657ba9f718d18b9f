#include "feature/notes/standin/session_standin.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/mod/lease_registry.hpp"
#include "app/supervise/session_inputs.hpp"
#include "app/supervise/session_tasks.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/notes/step.hpp"
#include "feature/notification/control.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/token/token_session.hpp"
#include "lib/registry/feature_registry.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;

asio::awaitable<void> assemble_notes_and_stream(platform::Shell& app, session::LoggedInPayload payload,
                                                std::shared_ptr<async::Clock> clock, async::BlockingPool blocking) {
  auto& states = app.states();
  auto auth = states.try_get<auth::AuthState>();
  auto leases = states.try_get<session::AuthSessionLeaseRegistry>();
  const auto user = ids::Uuid::parse(payload.user_id);
  if (!auth || !leases || !user) {
    SLOG_WARN(kAssemblyLogTarget, "notes and stream not assembled: no sign-in state or no valid user");
    co_return;
  }
  auto lease = leases->publish_runtime_lease(app, payload.auth_epoch, payload.user_id);
  if (!lease) {
    SLOG_INFO(kAssemblyLogTarget, "notes and stream not assembled: the session moved on", {"e", lease.error()});
    co_return;
  }
  const auto device = auth->vault->vault_device_id();
  const auto local = auth->folders.local_app_dir();
  if (!device || !local) {
    SLOG_WARN(kAssemblyLogTarget, "notes and stream not assembled: no device id or no local folder");
    co_return;
  }
  const std::filesystem::path account = *local / "users" / payload.user_id;
  std::error_code made;
  std::filesystem::create_directories(account, made);
  if (made) {
    SLOG_WARN(kAssemblyLogTarget, "notes and stream not assembled: the account folder", {"e", made.message()});
    co_return;
  }

  auto tokens = auth->tokens;
  auto access = co_await token::ensure_access_token(tokens);
  auto keys = std::make_shared<encryption::KeyManager>(auth->transport, auth->vault, *user, blocking);
  if (auto up = co_await keys->on_login(access ? std::optional(*access) : std::nullopt); !up) {
    SLOG_WARN(kAssemblyLogTarget, "account keys not loaded; notes answer from the keys they can fetch");
  }

  db::Pool pool(blocking, {.open = {.path = (account / "data.db").string()}, .max_connections = 4});
  auto inputs = std::make_shared<supervise::SessionInputs>(
      supervise::SessionInputs{.lease = *lease, .device_id = *device, .clock = std::move(clock)});
  auto done = co_await run_notes_step(
      *lease, {{app.executor(), inputs, states.try_get<registry::FeatureSteps>()},
               pool,
               std::make_shared<focus::EncryptionAdapter>(keys, *user),
               auth->transport,
               [tokens]() -> asio::awaitable<std::optional<std::string>> {
                 auto t = co_await token::ensure_access_token(tokens);
                 co_return t ? std::optional(*t) : std::nullopt;
               }});
  if (!done) co_return;
  if (!co_await notification::publish_notification_context(
          *lease, {auth->transport, notification::token_session_source(tokens), nullptr})) {
    co_return;
  }
  co_await notification::start_user_stream_at_sign_in(app);
}

}  // namespace sorvane::notes
