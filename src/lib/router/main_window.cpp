#include "lib/router/main_window.hpp"

namespace sorvane::router {

void show_main_window(platform::Shell& app) {
  // The forced-update window and the fit to the monitor's work area join
  // here once the update side and the window hooks exist.
  if (!app.windows().show("main")) return;
  app.windows().focus("main");
}

}  // namespace sorvane::router
