#include "lib/setup/first_stage.hpp"

#include "kernel/logging/log.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/credentials/secret_service.hpp"

#include <system_error>

namespace sorvane::setup {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib";

}  // namespace

FirstStage run_first_stage(const platform::KnownFolders& folders) {
  FirstStage stage;
  stage.folders = folders;
  // 1, 2: the folder, created with its parents; a failure to create it is
  // left to the later writers to report.
  auto resolved = folders.roaming_app_dir();
  stage.app_data_dir = resolved.value_or(".");
  std::error_code ignored;
  std::filesystem::create_directories(stage.app_data_dir, ignored);

  // 3: logging, before anything else logs.
  logging::init_logging(stage.app_data_dir);

  // 11: the folder, now that it can be reported.
  if (resolved) {
    SLOG_DEBUG(kTarget, "app_data_dir resolved");
  } else {
    SLOG_WARN(kTarget, "app_data_dir 解析失败，回退 cwd（token/device_id 可能落进程工作目录）",
              {"e", "the roaming application-data folder cannot be resolved"});
  }

  // 12: the vault, its key in the credential store (the Secret Service, or
  // private files where none answers).
  vault::CredentialKeyStore keys(platform::open_user_credential_store(folders));
  stage.vault = vault::load_vault(stage.app_data_dir / vault::kVaultFileName, keys);

  // 13, 14: the one transport to the service. The update module's observer
  // is not part of this build; the transport records without one.
  stage.transport = transport::new_http_auth_transport(transport::api_endpoint(), transport::kConnectTimeout,
                                                       transport::kMainRequestTimeout,
                                                       std::make_shared<transport::NoopTransportObserver>());

  // 19: the auth lifecycle word, 0.
  stage.auth_lifecycle = session::AuthLifecycleWord();
  return stage;
}

void shut_down(FirstStage& stage) {
  // The keys are wiped whether or not the last write lands, and nothing runs
  // after this that could write it again.
  if (stage.vault) result::discard(stage.vault->vault_close(), "nothing can retry the last write at exit");
  logging::shutdown_logging();
}

}  // namespace sorvane::setup
