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

  sorvane::async::Runtime runtime;
  sorvane::bridge::JsonLinesBridge bridge(STDOUT_FILENO);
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
    // Tasks still running past the drain limit are dropped while the shell
    // they hold still exists; their pages are told they ended unanswered.
    runtime.shutdown();
  }
  return 0;
}
