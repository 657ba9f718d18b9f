#pragma once
// Until post-login assembly is part of the build: what it does at sign-in
// for notes and the notification centre, so a signed-in binary has both.
// It opens the account's database, brings its keys up, runs the notes step,
// publishes the notification context and starts the user stream. Assembly
// replaces it by calling the same two steps.
//
//   co_await notes::assemble_notes_and_stream(app, payload, clock, blocking);

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "app/session_payloads/session_payloads.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::notes {

// Logs why it stopped; a session that moved on meanwhile starts nothing.
boost::asio::awaitable<void> assemble_notes_and_stream(platform::Shell& app, session::LoggedInPayload payload,
                                                       std::shared_ptr<async::Clock> clock,
                                                       async::BlockingPool blocking);

}  // namespace sorvane::notes
