#pragma once
// Post-login assembly as far as the toolbox needs it, until assembly itself
// lands: under the assembly guard it takes the session's lease, opens the
// account's database, activates the account's data key for the toolbox's
// own adapter, runs the toolbox step and then the readiness step. Nothing
// else of a session is built here, and the key manager is not published: no
// reset row of this build would take it back at sign-out.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "app/session_payloads/session_payloads.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

boost::asio::awaitable<void> run_toolbox_assembly_stand_in(platform::Shell& app, session::LoggedInPayload payload,
                                                           std::shared_ptr<async::Clock> clock,
                                                           async::BlockingPool blocking);

}  // namespace sorvane::toolbox
