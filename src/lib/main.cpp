#include "kernel/async/runtime.hpp"
#include "lib/bridge/json_lines.hpp"
#include "platform/shell/shell.hpp"

#include <csignal>
#include <unistd.h>

int main() {
  // A closed standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  sorvane::async::Runtime runtime;
  sorvane::bridge::JsonLinesBridge bridge(STDOUT_FILENO);
  {
    sorvane::platform::Shell shell(bridge, runtime.executor());
    shell.windows().create("main", true);
    bridge.attach(shell);
    bridge.run(STDIN_FILENO, std::chrono::seconds(30));
  }
  runtime.shutdown();
  return 0;
}
