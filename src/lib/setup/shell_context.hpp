#pragma once
// The application context as the shell takes it: the generated record of
// lib/context (identity, the main window, the plug-ins' settings and the
// permission tables) behind the shell's small interface.

#include "platform/shell/app_context.hpp"

#include <memory>

namespace sorvane::setup {

// Builds the record from the embedded pages. Throws when a constant of the
// record does not parse; build_context_on_thread turns that into the start's
// fixed failure (one line on standard error, exit code 101).
std::unique_ptr<platform::AppContext> build_shell_context();

}  // namespace sorvane::setup
