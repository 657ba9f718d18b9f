#include "feature/notes/sync.hpp"

#include <utility>

#include "app/supervise/loop_context.hpp"
#include "feature/notes/store.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/sync/driver.hpp"
#include "kernel/sync/messages.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/notes_service.pb.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;

namespace {

using SyncOut = std::expected<sync::SyncReply, transport::TransportError>;

asio::awaitable<SyncOut> sync_notes(std::shared_ptr<const transport::HttpAuthTransport> transport,
                                    std::string device_id, sync::SyncRequest request, std::string token) {
  v1::SyncNotesRequest m;
  m.device_id = std::move(device_id);
  m.since_revision = request.since;
  m.note_changes = sync::client_changes_of<v1::ClientChange>(request.pages[0]);
  m.topic_changes = sync::client_changes_of<v1::ClientChange>(request.pages[1]);
  auto reply = co_await transport::unary_call_bounded<v1::NotesService::SyncNotes>(std::move(transport), m, token,
                                                                                   kSyncNotesLimits);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  sync::SyncReply out;
  out.statuses = {sync::statuses_of(std::move(reply->note_statuses)), sync::statuses_of(std::move(reply->topic_statuses))};
  out.changes = {sync::server_changes_of(std::move(reply->note_updates)),
                 sync::server_changes_of(std::move(reply->topic_updates))};
  out.has_more = reply->has_more;
  out.next_revision = reply->next_revision;
  co_return out;
}

}  // namespace

sync::SyncFeature notes_sync_feature(NotesSyncInputs inputs) {
  const std::string device = inputs.device_id.to_string();
  return sync::SyncFeature{
      .tables = {{table_name(NotesTable::notes), std::string(payload_label(NotesTable::notes))},
                 {table_name(NotesTable::topics), std::string(payload_label(NotesTable::topics))}},
      .cursor_key = std::string(kCursorKey),
      .method = "SyncNotes",
      .sync =
          [transport = std::move(inputs.transport), device](const sync::SyncRequest& request, const std::string& token) {
            return sync_notes(transport, device, request, token);
          },
      .reset_reason = std::string(kRevisionResetReason),
      .failure_message = "notes sync 一轮失败，进入退避",
      .failure_event = "notes.sync.failed",
      .verdict =
          [](const sync::SyncStatus& s) {
            return sync::standard_verdict(s.result, s.reject_reason, "NOTE_REJECTION_REASON_");
          },
      .on_changed = std::move(inputs.on_changed),
  };
}

void NotesSyncJobCell::set(std::shared_ptr<const NotesSyncJob> job) {
  std::lock_guard lock(mutex_);
  job_ = std::move(job);
}

std::shared_ptr<const NotesSyncJob> NotesSyncJobCell::get() const {
  std::lock_guard lock(mutex_);
  return job_;
}

asio::awaitable<void> run_notes_sync_job(registry::LoopContext& ctx) {
  auto cell = ctx.session ? ctx.session->handles->try_get<NotesSyncJobCell>() : nullptr;
  auto job = cell ? cell->get() : nullptr;
  if (!job) {
    // Nothing to run: wait for the end of the session rather than return
    // into a restart.
    SLOG_WARN(kLogTarget, "notes.sync started without its configuration");
    co_await ctx.token.cancelled();
    co_return;
  }
  sync::SyncDriverConfig config = job->config;
  config.cancel = ctx.token;
  co_await sync::run_sync_loop(std::move(config), job->feature);
}

}  // namespace sorvane::notes
