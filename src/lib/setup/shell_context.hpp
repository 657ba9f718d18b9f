#pragma once
// The application context this build starts the shell with, until the
// generated context is part of it: the identity, the main window (hidden
// when the shell creates it), the plug-ins' settings and the decision on the
// shell's built-in commands, granted to the application's eight windows.

#include "platform/shell/app_context.hpp"

#include <memory>

namespace sorvane::setup {

inline constexpr std::string_view kProductName = "Sorvane";
inline constexpr std::string_view kVersionText = "2.0.18";

std::unique_ptr<platform::AppContext> build_stand_in_context();

}  // namespace sorvane::setup
