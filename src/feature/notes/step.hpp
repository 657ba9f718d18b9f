#pragma once
// The notes step of post-login assembly: the notes tables, then the notes
// context and runtime around one set of signals, published through the
// session's commit gate together with the start of "notes.sync".
//
//   auto done = co_await notes::run_notes_step(lease, {start, pool, keys, transport, tokens});
//   if (!done) co_return fail(done.error());   // the session changed meanwhile
//
// A schema that fails leaves the notes context slot empty (the commands
// answer "not_ready") and starts nothing; the assembly goes on.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/mod/lease_registry.hpp"
#include "app/supervise/session_tasks.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sync/config.hpp"

namespace sorvane::platform {
class Shell;
}
namespace sorvane::transport {
class HttpAuthTransport;
}

namespace sorvane::notes {

inline constexpr std::string_view kAssemblyLogTarget = "sorvane_client_lib::app::assembly::post_login";
inline constexpr std::string_view kStaleNotesPublication = "认证 session 已切换，拒绝发布 notes runtime";

struct NotesStepInputs {
  // The shared runtime, the session's shared inputs (device id, clock,
  // handles) and the registered jobs.
  supervise::SessionStart start;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> keys;
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  // The signed-in account's token while its session is current.
  sync::AccessTokenSource access_token;
};

// A shared callable: each call emits "notes:changed" with null, for the
// lease's session only.
std::function<void()> notes_changed_hook(platform::Shell* app, session::SessionCommitGate gate);

// Fails only with kStaleNotesPublication.
boost::asio::awaitable<std::expected<void, std::string>> run_notes_step(session::RuntimeLease lease,
                                                                        NotesStepInputs inputs);

}  // namespace sorvane::notes
