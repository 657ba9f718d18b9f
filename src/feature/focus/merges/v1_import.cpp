#include "feature/focus/merges/v1_import.hpp"

#include <boost/asio/this_coro.hpp>

#include "feature/focus/merges/reconcile.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"

namespace sorvane::focus::merges {

using boost::asio::awaitable;

std::string_view outcome_text(V1ImportOutcome outcome) {
  switch (outcome) {
    case V1ImportOutcome::ran: return "ran";
    case V1ImportOutcome::not_found: return "not_found";
    case V1ImportOutcome::cancelled: return "cancelled";
    case V1ImportOutcome::not_v1_file: return "not_v1_file";
    case V1ImportOutcome::not_writable: return "not_writable";
  }
  return "ran";
}

awaitable<std::expected<V1ImportReply, cmd_ctx::CmdError>> run_v1_import(V1ImportRequest request,
                                                                std::shared_ptr<V1ImportPorts> ports,
                                                                std::shared_ptr<commands::FocusContextSource> focus,
                                                                std::shared_ptr<AppGroupsAccess> groups) {
  auto token = co_await ports->access_token();
  auto result = co_await ports->import_v1_data(request, token);
  if (auto* failed = std::get_if<V1ImportFailed>(&result)) {
    // The answer carries no cause; the log keeps it.
    SLOG_WARN("migration.v1_import", "V1 import failed", {"error", failed->text});
    co_return std::unexpected(cmd_ctx::CmdError{"import_failed", "导入失败", std::nullopt});
  }
  if (auto* not_run = std::get_if<V1ImportNotRun>(&result)) {
    if (not_run->kind <= 1) {
      co_return V1ImportReply{request.source_flag == 0 ? V1ImportOutcome::not_found : V1ImportOutcome::not_v1_file,
                              std::nullopt};
    }
    if (not_run->kind == 2) co_return V1ImportReply{V1ImportOutcome::not_writable, std::nullopt};
    co_return std::unexpected(cmd_ctx::CmdError{"v1_file_changed", "这个文件已更换", std::nullopt});
  }
  auto& ran = std::get<V1ImportRan>(result);
  co_await fold_v1_imported_apps(std::move(focus), std::move(groups));
  async::spawn(co_await boost::asio::this_coro::executor, "migration.report",
               [ports, summary = ran.summary, token]() mutable -> awaitable<void> {
                 co_await ports->report_client_migration(std::move(summary), token);
               })
      .detach();
  co_return V1ImportReply{V1ImportOutcome::ran, std::move(ran.report)};
}

}  // namespace sorvane::focus::merges
