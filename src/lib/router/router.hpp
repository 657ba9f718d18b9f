#pragma once
// The command router: matches an invocation's whole name against the command
// table and starts the bound command, as a task or in place. It reads
// nothing of the invocation but the name; a name with no bound body is left
// to the shell, which answers "Command <name> not found".

#include "lib/router/command.hpp"
#include "platform/shell/shell.hpp"

#include <memory>

namespace sorvane::router {

// Returns whether the name was known (handled). A task command is handed to
// the shell's asynchronous-answer operation without waiting; an in-place
// command has answered before this returns.
bool route_command(platform::Shell& shell, const std::shared_ptr<const CommandSet>& commands,
                   platform::Invocation&& invocation);

// Makes route_command over `commands` the shell's command handler.
void install_router(platform::Shell& shell, std::shared_ptr<const CommandSet> commands);

}  // namespace sorvane::router
