#pragma once
// The first stage of setup: the application-data folder, logging, the vault,
// the one authenticated transport and the auth lifecycle word, in that order.
// The steps whose subsystems are not part of this build (the web view
// runtime service, telemetry, window fitting, trust roots, diagnostics, the
// UI watchdog) are not run.

#include "app/mod/auth_lifecycle.hpp"
#include "kernel/async/blocking.hpp"
#include "platform/folders/known_folders.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}

namespace sorvane::setup {

struct FirstStage {
  std::filesystem::path app_data_dir;
  std::shared_ptr<vault::StrongholdSecretStore> vault;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  session::AuthLifecycleWord auth_lifecycle;
  platform::KnownFolders folders;
  // Set by the caller that runs the runtime.
  std::optional<async::BlockingPool> blocking;
};

// Never fails: an unresolvable folder falls back to the working directory
// (with a warning once logging is up), and the vault always opens.
FirstStage run_first_stage(const platform::KnownFolders& folders);

// The end of the process: the vault persists what is pending and wipes its
// keys, then logging records the stop and flushes.
void shut_down(FirstStage& stage);

}  // namespace sorvane::setup
