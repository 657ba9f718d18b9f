#pragma once
// What the spawn sites of a session capture for its supervised jobs: shared
// by every run of every task of the session, each run taking another
// reference.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/ids/uuid.hpp"
#include "platform/shell/state_registry.hpp"

namespace sorvane::registry {
struct LoopContext;
}

namespace sorvane::supervise {

// A mailbox whose command type only its job knows: runs `job` once with the
// run's private queue placed in the context.
class AnyMailbox {
 public:
  virtual ~AnyMailbox() = default;
  virtual boost::asio::awaitable<void> run(
      registry::LoopContext& ctx,
      const std::function<boost::asio::awaitable<void>(registry::LoopContext&)>& job) = 0;
};

struct SessionInputs {
  // The session's lease: its user, token and commit gate.
  session::RuntimeLease lease;
  // This device's id, kept in the vault.
  ids::Uuid device_id;
  std::shared_ptr<async::Clock> clock;
  // Shared handles that jobs look up by type: queues, transports, settings
  // records, feature state.
  std::shared_ptr<platform::StateRegistry> handles = std::make_shared<platform::StateRegistry>();
  // The mailboxes of the tasks that take commands, by task name.
  std::map<std::string, std::shared_ptr<AnyMailbox>, std::less<>> mailboxes;
};

}  // namespace sorvane::supervise
