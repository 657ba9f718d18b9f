#pragma once

#include "platform/shell/shell.hpp"

namespace sorvane::router {

// Brings the window labelled "main" up: visible and focused. Without such a
// window it does nothing; it never fails its caller.
void show_main_window(platform::Shell& app);

}  // namespace sorvane::router
