#pragma once
// The desktop notice that tells the user the account's data file was damaged
// and replaced, the original kept.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/async/blocking.hpp"
#include "kernel/ui_language/ui_language.hpp"

namespace sorvane::platform {
class Shell;
}
namespace sorvane::async {
class Clock;
}

namespace sorvane::focus::db {

std::string_view damaged_data_notice_text(ui_language::UiLanguage language);

// Shows it through the shell's notification facility; the facility's error
// as text, also when the shell has none.
std::expected<void, std::string> recovery_notice_worker(platform::Shell& app, ui_language::UiLanguage language);

// Runs the worker on the blocking pool and waits at most 2 s; every outcome
// but success is a debug line. Started detached, never awaited by anyone.
boost::asio::awaitable<void> show_db_recovery_notice(platform::Shell& app, async::BlockingPool blocking,
                                                    std::shared_ptr<async::Clock> clock);

}  // namespace sorvane::focus::db
