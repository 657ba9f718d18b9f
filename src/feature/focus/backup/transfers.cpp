#include "feature/focus/backup/transfers.hpp"

#include "feature/focus/backup/commands.hpp"
#include "feature/focus/restore/service.hpp"
#include "kernel/async/task.hpp"
#include "kernel/transport/unary_call.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::backup {

using boost::asio::awaitable;

namespace {

BackupCall service_backup(std::shared_ptr<transport::HttpAuthTransport> transport, assembly::TokenSource tokens) {
  return [transport = std::move(transport), tokens = std::move(tokens)](v1::BackupLocalRecordsRequest request)
             -> awaitable<std::expected<v1::BackupLocalRecordsResponse, std::string>> {
    if (!transport || !tokens) co_return std::unexpected(std::string("auth_error"));
    auto token = co_await tokens();
    if (!token) co_return std::unexpected(std::string("auth_error"));
    auto reply = co_await transport::unary_call<v1::FocusService::BackupLocalRecords>(transport, request, *token);
    if (!reply) co_return std::unexpected(restore::transfer_error_code(reply.error()));
    co_return std::move(*reply);
  };
}

}  // namespace

assembly::HistoryServices start_history_transfers(assembly::HistoryInputs in) {
  if (!in.session) return {};
  platform::Shell& app = in.session->app();
  auto restores = app.states().try_get<restore::HistoryRestoreServices>();
  auto backups = app.states().try_get<LocalBackupServices>();
  if (restores) restores->attach_session(in.permit, in.restore_token);
  auto clock = in.session->clock ? in.session->clock : std::make_shared<async::SystemClock>();
  auto service = std::make_shared<LocalBackupService>(LocalBackupInputs{
      in.pool, in.device_id, service_backup(in.transport, in.tokens), in.permit, in.backup_token, clock, {}});
  assembly::HistoryServices out{restores, service, {}};
  if (backups) {
    backups->install(service);
    auto worker = async::spawn(app.executor(), "focus.local_backup",
                               [service]() -> awaitable<void> { co_await run_local_backup_worker(service); });
    out.workers.push_back(worker.handle());
    worker.detach();
  }
  return out;
}

}  // namespace sorvane::focus::backup
