#include "kernel/async/runtime.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/first_stage.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/shell/shell.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
  using namespace sorvane;
  // A closed standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The bridge outlives the runtime: tasks the runtime drops still answer
  // their pages through it.
  bridge::JsonLinesBridge bridge(STDOUT_FILENO);
  // Sized to the work: the bridge's reader answers in-place commands itself,
  // task commands are short, and the blocking work (files, SQLite, the
  // vault) comes a little at a time.
  async::Runtime runtime(async::Runtime::Options{.workers = 2, .blocking_threads = 4});
  setup::FirstStage stage = setup::run_first_stage(platform::KnownFolders::from_environment());
  stage.blocking = runtime.blocking();
  int exit_code = 0;
  {
    platform::Shell shell(bridge, runtime.executor());
    shell.windows().create("main", true);
    auto registered = setup::register_process_states(shell.states(), stage);
    if (registered) registered = setup::register_session_states(shell.states(), stage);
    if (!registered) {
      std::fprintf(stderr, "setup failed: %s\n", registered.error().c_str());
      exit_code = 1;
    } else {
      router::install_router(shell, setup::build_command_set());
      bridge.attach(shell);
      bridge.run(STDIN_FILENO, std::chrono::seconds(30));
    }
    // No task runs on once the shell is gone; those still pending past the
    // drain limit are dropped with the runtime and answer as ended.
    runtime.shutdown();
  }
  setup::shut_down(stage);
  return exit_code;
}
