#include "kernel/async/runtime.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/shell/shell.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
  // A closed standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The bridge outlives the runtime: tasks the runtime drops still answer
  // their pages through it.
  sorvane::bridge::JsonLinesBridge bridge(STDOUT_FILENO);
  sorvane::async::Runtime runtime;
  {
    sorvane::platform::Shell shell(bridge, runtime.executor());
    shell.windows().create("main", true);
    if (auto registered = sorvane::setup::register_process_states(shell.states(), {}); !registered) {
      std::fprintf(stderr, "setup failed: %s\n", registered.error().c_str());
      return 1;
    }
    sorvane::router::install_router(shell, sorvane::setup::build_command_set());
    bridge.attach(shell);
    bridge.run(STDIN_FILENO, std::chrono::seconds(30));
    // No task runs on once the shell is gone; those still pending past the
    // drain limit are dropped with the runtime and answer as ended.
    runtime.shutdown();
  }
  return 0;
}
