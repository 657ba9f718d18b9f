#pragma once
// The setup step: runs once on the shell's thread before any page command,
// and brings the process up in a fixed order: the first stage (the
// application-data folder, logging, telemetry, the main window's first fit,
// the vault, the one transport, diagnostics, the auth lifecycle word), the
// process states, the links of this start, the update wiring with the token
// source and the authentication state, the native update triggers, and the
// late steps (the first window, the listeners, the start-up sign-in, the
// main window's hooks, the tray).
//
// It stops the start in two cases: an application-data folder that cannot
// be resolved (code 1: nothing is written anywhere, the working folder
// included), and a broken start-up invariant (code 101, with its fixed text
// and the failure's debug form).

#include "app/process_shutdown/session_end.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "lib/setup/exit_gate.hpp"
#include "lib/setup/neighbours.hpp"
#include "platform/folders/known_folders.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform {
class Shell;
}
namespace sorvane::registry {
class FeatureRegistry;
}

namespace sorvane::setup {

struct SetupEnv {
  std::vector<std::string> args;              // the program first
  std::filesystem::path working_folder;       // where the start happened
  platform::KnownFolders folders;
  std::string api_endpoint;
  Neighbours* neighbours = nullptr;
  process_shutdown::ExitSide* exits = nullptr;
  RunEventServices* run_events = nullptr;     // setup supplies the coordinator
  std::shared_ptr<async::Clock> clock;
  std::optional<async::BlockingPool> blocking;  // the runtime's
  std::function<std::uint64_t()> random;
  // The vault key's store; the user's credential store when empty.
  std::function<std::unique_ptr<vault::VaultKeyStore>()> vault_keys;
  vault::VaultEnv vault_env;  // empty members: the real thing
  const registry::FeatureRegistry* registry = nullptr;  // features() when null
};

struct SetupStop {
  int exit_code = 1;
  std::string message;  // one line for standard error
};

inline constexpr std::string_view kNoAppDataText =
    "the application-data folder cannot be resolved: set HOME, XDG_DATA_HOME or SORVANE_ROAMING_APPDATA";

std::expected<void, SetupStop> setup_app(platform::Shell& app, SetupEnv& env);

// The program version as the automatic update reads it: 1 to 64 ASCII bytes
// that parse as a semantic version.
bool is_acceptable_client_version(std::string_view text);

}  // namespace sorvane::setup
