#include "feature/notes/register.hpp"

#include "app/assembly/pieces.hpp"
#include "app/supervise/session_tasks.hpp"
#include "app/teardown/reset_rows.hpp"
#include "feature/notes/assembly_piece.hpp"
#include "feature/notes/commands.hpp"
#include "feature/notes/context.hpp"
#include "feature/notes/sync.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;

void register_notes(registry::Feature& f) {
  f.state<NotesStateSlot>(39, "NotesStateSlot");
  f.state<NotesRuntimeSlot>(40, "NotesRuntimeSlot");
  f.state<NotesActiveFlag>(41, "NotesActiveFlag");
  for (router::Binding& binding : notes_command_bindings()) f.command(std::move(binding));
  supervise::register_job(f, "notes.sync", &run_notes_sync_job);
  assembly::provide<assembly::NotesPiece>(f, [](const registry::SetupInputs&) { return new_notes_piece(); });
  teardown::register_reset(f, "NotesRuntime", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    auto slot = ctx.app.states().try_get<NotesRuntimeSlot>();
    if (!slot) co_return;
    if (auto runtime = co_await slot->take()) ctx.runtime = teardown::TakenRuntime{{runtime->token}, runtime->tasks, {}};
  });
  // Waits for the commands that still hold the context.
  teardown::register_reset(f, "NotesContextGeneric", [](registry::TeardownContext& ctx) -> asio::awaitable<void> {
    if (auto slot = ctx.app.states().try_get<NotesStateSlot>()) co_await slot->clear();
  });
}

}  // namespace sorvane::notes
