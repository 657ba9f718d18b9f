#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/deep_links.hpp"
#include "lib/setup/exit_gate.hpp"
#include "lib/setup/neighbours.hpp"
#include "lib/setup/process_modes.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/setup/shell_context.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/signals.hpp"
#include "single_instance/single_instance.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace sorvane;

// The plug-ins whose work belongs to subsystems not in this build: known by
// name, in their place, doing nothing.
platform::Plugin named_plugin(std::string name) { return platform::Plugin{std::move(name), {}, {}}; }

std::filesystem::path working_folder() {
  std::error_code failed;
  auto cwd = std::filesystem::current_path(failed);
  return failed ? std::filesystem::path() : cwd;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread: every thread inherits the mask, and one reads them.
  platform::block_exit_signals();
  const std::vector<std::string> args(argv, argv + argc);

  // The bare process first: a predecessor to wait for.
  if (auto pid = setup::parse_wait_pid_arg(args, static_cast<std::uint32_t>(::getpid()))) {
    setup::wait_for_process_exit(*pid, setup::kWaitPidLimit);
  }

  // The bridge outlives the runtime: tasks the runtime drops still answer
  // their pages through it.
  bridge::JsonLinesBridge bridge(STDOUT_FILENO);
  // Sized to the work: the loop's thread answers in-place commands itself,
  // task commands are short, and the blocking work comes a little at a time.
  async::Runtime runtime(async::Runtime::Options{.workers = 2, .blocking_threads = 4});
  const platform::KnownFolders folders = platform::KnownFolders::from_environment();
  const std::filesystem::path cwd = working_folder();
  auto clock = std::make_shared<async::SystemClock>();
  setup::Neighbours neighbours;
  process_shutdown::ExitSide exits(
      {[&neighbours](platform::Shell& app) { neighbours.settle_webview_runtime_at_exit(app); }, {}});
  int exit_code = 0;
  {
    platform::Shell shell(bridge, runtime.executor());
    platform::SignalReader signals([&shell] { shell.request_exit(std::nullopt); }, [&exits] { exits.on_session_end(); });

    // The context, on a thread of its own; then the plug-ins, in order.
    std::shared_ptr<const platform::AppContext> context =
        platform::build_context_on_thread(&setup::build_shell_context);
    shell.set_context(context);
    const std::string app_id(context->identifier());
    shell.add_plugin(single_instance::single_instance_plugin(
        [&folders, app_id]() -> std::optional<single_instance::Options> {
          auto folder = single_instance::runtime_folder(app_id, folders.local_app_dir(), nullptr);
          if (!folder) return std::nullopt;
          return single_instance::Options{.folder = *folder};
        },
        single_instance::Handoff{cwd.string(), args}));
    shell.add_plugin(named_plugin("sorvane-webview-runtime"));
    shell.add_plugin(named_plugin("sorvane-ui-liveness"));
    shell.add_plugin(named_plugin("updater"));
    shell.add_plugin(setup::deep_link_plugin(args));
    shell.add_plugin(named_plugin("dialog"));
    shell.add_plugin(named_plugin("notification"));
    shell.init_plugins();

    setup::RunEventServices run_events{&exits, nullptr, clock};
    shell.set_run_event_handler([&](platform::RunEvent& event) { setup::on_run_event(shell, event, run_events); });
    router::install_router(shell, setup::build_command_set());
    bridge.attach(shell);

    std::mt19937_64 generator(std::random_device{}());
    std::mutex generator_mutex;
    setup::SetupEnv env;
    env.args = args;
    env.working_folder = cwd;
    env.folders = folders;
    env.api_endpoint = transport::api_endpoint();
    env.neighbours = &neighbours;
    env.exits = &exits;
    env.run_events = &run_events;
    env.clock = clock;
    env.blocking = runtime.blocking();
    env.random = [&] {
      std::lock_guard lock(generator_mutex);
      return generator();
    };
    auto ready = setup::setup_app(shell, env);
    auto guard = shell.states().try_get<single_instance::SingleInstanceGuard>();
    if (!ready) {
      std::fprintf(stderr, "sorvane: %s\n", ready.error().message.c_str());
      exits.flush().run_once();
      exit_code = ready.error().exit_code;
    } else {
      // Later starts' hand-offs, queued meanwhile, now reach the loop.
      if (guard && guard->primary) {
        guard->primary->deliver_to([&shell](single_instance::Handoff handoff) {
          shell.loop().post([&shell, handoff = std::move(handoff)] {
            setup::on_second_instance(shell, handoff.args, handoff.cwd);
          });
        });
      }
      // End of input ends the loop once the answers in flight are written
      // (at most 30 s later); the final exit then flushes.
      std::atomic<bool> input_over{false};
      auto quit_when_idle = [&] {
        if (bridge.in_flight() == 0) shell.loop().quit();
      };
      bridge.set_idle_callback([&] {
        if (input_over) shell.loop().post(quit_when_idle);
      });
      shell.loop().watch(
          STDIN_FILENO, [&](std::string_view chunk) { bridge.feed(chunk); },
          [&] {
            bridge.end_of_input();
            input_over = true;
            shell.loop().quit_at(std::chrono::steady_clock::now() + std::chrono::seconds(30));
            quit_when_idle();
          });
      exit_code = shell.run();
      bridge.set_idle_callback({});
    }
    // The hand-offs stop before the loop they post to goes, and the tasks
    // before the shell they hold.
    if (guard) guard->primary.reset();
    runtime.shutdown();
  }
  return exit_code;
}
