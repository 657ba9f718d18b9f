#pragma once
// What the assembly places in a session's shared handles
// (supervise::SessionInputs::handles) for the jobs of the session's
// supervised tasks, which look it up by type:
//
//   auto shared = ctx.session->handles->try_get<assembly::SessionHandles>();
//   co_await run_reward_uploader(shared->pool, shared->transport, shared->reward_grants, ctx.token);

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/context.hpp"
#include "app/assembly/preferences.hpp"
#include "app/assembly/slots.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::focus {
class EncryptionAdapter;
}

namespace sorvane::assembly {

struct SessionHandles {
  std::shared_ptr<const SessionContext> session;
  TokenSource tokens;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> adapter;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  ids::Uuid device;
  std::shared_ptr<AccountPreferencesCache> preferences;
  RoomStampHandle room_stamp;
  // Where the focus sync and the reward uploader send the rewards granted.
  async::Sender<std::vector<RewardGrant>> reward_grants;
  Notifier focus_records_changed;
};

// The remote diagnostic bundle loop's inputs ("telemetry.remote_bundle"):
// its own transport (5 s to connect, 60 s a request) and the user stream's
// connection state when a stream ran at that point of the sign-in.
struct RemoteBundleInputs {
  std::shared_ptr<transport::HttpAuthTransport> transport;
  std::optional<async::WatchReceiver<bool>> user_stream_connected;
};

}  // namespace sorvane::assembly
