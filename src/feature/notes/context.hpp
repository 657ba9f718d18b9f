#pragma once
// The notes feature's per-account state: the context the commands work in,
// the runtime of its sync loop, and the process-wide flag that remembers
// whether the notes page is active across sign-ins.
//
// The commands and the loop share one set of signals: a command signals and
// returns, the loop sees it at its next wait. A command holds the context
// slot's read lock until it replies, so the teardown's write lock waits for
// running commands, and a command that starts after it finds the slot empty.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "feature/notes/store.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/task.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/sync/signals.hpp"

namespace sorvane::notes {

// Time-ordered ids from the context's clock: ids made in one millisecond
// still increase.
class NoteIds {
 public:
  explicit NoteIds(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {}
  ids::Uuid next();

 private:
  std::shared_ptr<async::Clock> clock_;
  std::mutex mutex_;
  ids::UuidV7Generator generator_;
};

struct NotesContextGeneric {
  NotesStore store;
  std::shared_ptr<sync::SyncSignals> signals;
  std::shared_ptr<async::Clock> clock;
  std::shared_ptr<NoteIds> ids;

  // Unix milliseconds of the context's wall clock.
  std::int64_t now_ms() const;
};

struct NotesStateSlot : async::Slot<NotesContextGeneric> {};

// The sync loop of one session: its token, its task, and the signals it
// shares with the context.
struct NotesRuntime {
  async::CancellationToken token;
  std::vector<async::TaskHandle> tasks;
  std::shared_ptr<sync::SyncSignals> signals;
};

struct NotesRuntimeSlot : async::Slot<NotesRuntime> {};

// Whether the notes page is active; outlives sign-outs.
struct NotesActiveFlag {
  std::shared_ptr<std::atomic<bool>> value = std::make_shared<std::atomic<bool>>(false);
};

using NotesContextGuard = async::SlotReadGuard<NotesContextGeneric>;

// The read lock with a context in it, or "not_ready".
boost::asio::awaitable<std::expected<NotesContextGuard, cmd_ctx::CmdError>> acquire_notes_context(
    const NotesStateSlot& slot);

cmd_ctx::CmdError notes_not_ready();

}  // namespace sorvane::notes
