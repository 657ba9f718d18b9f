#include "feature/focus/restore/register.hpp"

#include "feature/focus/restore/commands.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::focus::restore {

namespace {

HistoryRestoreServices::MakeListPage service_listing(std::shared_ptr<transport::HttpAuthTransport> transport,
                                                     std::shared_ptr<token::TokenSession> tokens) {
  return [transport, tokens](const commands::FocusCommandContext&) -> ListDaysPage {
    if (!transport || !tokens) return nullptr;
    return [transport, tokens](v1::ListRestorableRecordDaysRequest request)
               -> boost::asio::awaitable<std::expected<v1::ListRestorableRecordDaysResponse, std::string>> {
      auto token = tokens->current_access_token();
      if (!token) co_return std::unexpected(std::string("auth_error"));
      auto reply =
          co_await transport::unary_call<v1::FocusService::ListRestorableRecordDays>(transport, request, *token);
      if (!reply) co_return std::unexpected(transfer_error_code(reply.error()));
      co_return std::move(*reply);
    };
  };
}

}  // namespace

void register_history_restore(registry::Feature& f) {
  f.service<HistoryRestoreServices>(97, "HistoryRestoreServices",
                                    [](const registry::SetupInputs& in) -> std::shared_ptr<HistoryRestoreServices> {
                                      return std::make_shared<HistoryRestoreServices>(
                                          service_listing(in.transport, in.tokens),
                                          std::make_shared<async::SystemClock>());
                                    });
  using router::arg;
  using router::task;
  const auto slot = router::state<commands::FocusContextSource>("slot");
  const auto services = router::state<HistoryRestoreServices>("services");
  f.command(task<"focus_history_restore_start">(&focus_history_restore_start, slot, services,
                                                arg<std::string>("fromDate"), arg<std::string>("throughDate")));
  f.command(task<"focus_history_restore_resume">(&focus_history_restore_resume, slot, services,
                                                 arg<std::string>("jobId")));
  f.command(task<"focus_history_restore_pause">(&focus_history_restore_pause, slot, services,
                                                arg<std::string>("jobId")));
  f.command(task<"focus_history_restore_cancel">(&focus_history_restore_cancel, slot, services,
                                                 arg<std::string>("jobId")));
  f.command(task<"focus_history_restore_get">(&focus_history_restore_get, slot, services));
}

}  // namespace sorvane::focus::restore
