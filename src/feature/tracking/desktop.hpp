#pragma once
// What the tracking and screenshot commands use of the desktop: the folder
// picker and save dialog, and the file manager that shows a folder.

#include <memory>

#include "platform/dialogs/dialogs.hpp"
#include "platform/reveal/reveal.hpp"

namespace sorvane::tracking {

struct TrackingDesktop {
  std::shared_ptr<platform::dialogs::Dialogs> dialogs;
  std::shared_ptr<platform::reveal::Launcher> launcher;
  platform::reveal::RevealEnv reveal_env;
};

}  // namespace sorvane::tracking
