#include "lib/setup/setup_app.hpp"

#include "app/listeners/auth_listeners.hpp"
#include "app/update/session_hooks.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/update/update_command_service.hpp"
#include "kernel/async/task.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/result/discard.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/version/version.hpp"
#include "lib/registry/feature_registry.hpp"
#include "lib/router/main_window.hpp"
#include "lib/setup/deep_links.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/credentials/secret_service.hpp"
#include "platform/shell/shell.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

namespace sorvane::setup {
namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::lib";
constexpr std::string_view kAuthTarget = "sorvane_client_lib::feature::auth";

SetupStop fatal(std::string_view message, const std::string& debug) {
  return SetupStop{101, std::string(message) + ": " + debug};
}

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What setup has built, handed on from stretch to stretch.
struct Built {
  std::filesystem::path app_data_dir;
  registry::SetupInputs inputs;
  process_shutdown::TelemetryState telemetry;
  bool trust_roots = false;
  std::shared_ptr<UpdateCoordinator> coordinator;
  std::shared_ptr<UpdateTriggerSink> trigger_sink;
  bool vault_was_there = false;
  bool vault_moved_aside = false;
};

class Setup {
 public:
  Setup(platform::Shell& app, SetupEnv& env)
      : app_(app), env_(env), n_(*env.neighbours), registry_(env.registry ? *env.registry : features()) {}

  std::expected<void, SetupStop> run() {
    if (auto done = first_stage(); !done) return done;
    if (auto done = states(INT_MIN, 49); !done) return done;
    if (auto linked = run_startup_deep_links(app_, env_.args, env_.working_folder); !linked) {
      return std::unexpected(fatal("缺少启动资源", debug_text(linked.error())));
    }
    if (auto done = update_wiring(); !done) return done;
    if (auto done = late_steps(); !done) return done;
    return {};
  }

 private:
  std::expected<void, SetupStop> states(int first, int last) {
    auto registered = register_states(app_.states(), b_.inputs, first, last, registry_);
    if (!registered) return std::unexpected(fatal("进程状态注册失败", debug_text(registered.error())));
    return {};
  }

  std::expected<void, SetupStop> first_stage() {
    // 1, 2. The folder. Without one nothing is written, not even into the
    // working folder, where the vault and its tokens would not belong.
    auto resolved = env_.folders.roaming_app_dir();
    if (!resolved) return std::unexpected(SetupStop{1, std::string(kNoAppDataText)});
    b_.app_data_dir = *resolved;
    std::error_code ignored;
    std::filesystem::create_directories(b_.app_data_dir, ignored);

    // 3. Logging, before anything else logs; flushed last at exit.
    logging::init_logging(b_.app_data_dir);
    env_.exits->flush().add(process_shutdown::kLogFlushOrder, "log", [] { logging::shutdown_logging(); });

    // 4. The web view runtime service has no runtime state in this build.
    // 5-7. Telemetry and the crash-report upload.
    n_.migrate_crash_reports(b_.app_data_dir);
    b_.telemetry = n_.new_telemetry_client(b_.app_data_dir, env_.api_endpoint);
    async::spawn(app_.executor(), "telemetry.crash_upload",
                 [n = &n_, telemetry = b_.telemetry, clock = env_.clock] {
                   return run_crash_report_upload_task([n, telemetry] { return n->upload_last_crash_report(telemetry); },
                                                       clock);
                 })
        .detach();
    // 8, 9. The main window's first fit.
    if (auto done = states(1, 1); !done) return done;
    if (app_.windows().exists("main")) {
      if (auto fitted = n_.fit_main_window_to_work_area(app_, true); !fitted) {
        SLOG_WARN(kTarget, "主窗初始工作区适配失败", {"error", fitted.error()});
      }
      n_.apply_main_window_geometry(app_);
    }
    // 10, 11.
    b_.trust_roots = n_.verify_compiled_trust_roots(app_);
    if (auto done = states(2, 2); !done) return done;
    SLOG_DEBUG(kTarget, "app_data_dir resolved");

    // 12. The vault; closed before the log at exit.
    std::unique_ptr<vault::VaultKeyStore> keys =
        env_.vault_keys ? env_.vault_keys()
                        : std::make_unique<vault::CredentialKeyStore>(platform::open_user_credential_store(env_.folders));
    const auto vault_path = b_.app_data_dir / vault::kVaultFileName;
    std::error_code probe;
    b_.vault_was_there = std::filesystem::symlink_status(vault_path, probe).type() != std::filesystem::file_type::not_found;
    b_.inputs.vault = vault::load_vault(vault_path, *keys, env_.vault_env);
    b_.vault_moved_aside = b_.vault_was_there &&
                           std::filesystem::symlink_status(vault_path, probe).type() == std::filesystem::file_type::not_found;
    env_.exits->flush().add(process_shutdown::kVaultCloseOrder, "vault", [vault = b_.inputs.vault] {
      result::discard(vault->vault_close(), "nothing can retry the last write at exit");
    });

    // 13, 14. The one transport.
    b_.inputs.transport =
        transport::new_http_auth_transport(env_.api_endpoint, transport::kConnectTimeout, transport::kMainRequestTimeout,
                                           std::make_shared<transport::NoopTransportObserver>());
    // 15, 16.
    if (auto queue = n_.create_update_telemetry_queue(b_.telemetry); !queue) {
      return std::unexpected(fatal("初始化自动更新遥测队列失败", std::string(debug_form(queue.error()))));
    }
    app_.states().manage(b_.telemetry);
    if (auto done = states(3, 3); !done) return done;
    // 17, 18.
    n_.start_diagnostics(app_, b_.telemetry);
    async::spawn(app_.executor(), "telemetry.diagnostics",
                 [n = &n_, &app = app_, telemetry = b_.telemetry] { return n->run_diagnostics_task(app, telemetry); })
        .detach();
    n_.start_ui_liveness_watchdog(app_, b_.app_data_dir);
    // 19. The auth lifecycle word.
    b_.inputs.auth_lifecycle = session::AuthLifecycleWord();
    b_.inputs.folders = env_.folders;
    b_.inputs.blocking = env_.blocking;
    return {};
  }

  std::expected<void, SetupStop> update_wiring() {
    // 1.
    if (auto done = states(50, 52); !done) return done;
    // 2-5.
    const auto process_start = env_.clock->wall_now();
    const bool store_opened = n_.open_update_state_store(b_.app_data_dir).has_value();
    // 6.
    if (auto runtime = n_.build_update_shutdown_runtime(app_); !runtime) {
      return std::unexpected(fatal("缺少受控退出资源", runtime.error().debug()));
    }
    // 7-11. The exit records, the session-end hook and the exit handle.
    if (auto done = states(53, 53); !done) return done;
    env_.exits->install_session_end_hook(app_);
    if (auto done = states(54, 55); !done) return done;
    ProcessExitHandle handle;
    handle.exit_with = [&app = app_](int code) { app.request_exit(code); };
    handle.approval = *app_.states().try_get<ExitApprovalState>();
    handle.intent = *app_.states().try_get<ExitIntentState>();
    if (auto flag = app_.states().try_get<WebviewRestartFlag>()) handle.webview_restart = *flag;
    handle.clock = env_.clock;
    // 12. The version the automatic update compares.
    const std::string_view version = app_.context() ? app_.context()->version() : std::string_view();
    if (!is_acceptable_client_version(version)) {
      return std::unexpected(fatal("客户端版本不符合自动更新语义版本规则", "ClientVersionError"));
    }
    // 13, 14.
    if (auto done = states(56, 56); !done) return done;
    if (b_.trust_roots) n_.spawn_update_temp_cleanup(app_.context() ? app_.context()->product_name() : "");
    // 15. The update service.
    b_.coordinator = n_.start_update_service(
        app_, UpdateServiceInputs{store_opened, b_.trust_roots, handle, b_.app_data_dir, process_start});
    env_.run_events->coordinator = b_.coordinator;
    // 16. The token source and the authentication state.
    token_source();
    if (auto done = states(57, 57); !done) return done;
    // 17, 18.
    if (auto bound = n_.bind_update_transport_bridge(); !bound) {
      return std::unexpected(fatal("自动更新 transport bridge 只能绑定一次", debug_text(bound.error())));
    }
    b_.trigger_sink = n_.update_trigger_sink();
    // The native update triggers.
    b_.inputs.trigger_registrations = std::make_shared<UpdateTriggerRegistrations>(
        register_native_update_triggers(app_.executor(), b_.trigger_sink, n_.trigger_sources()));
    return {};
  }

  void token_source() {
    auto guard = *app_.states().try_get<session::AssemblyGuard>();
    auto leases = *app_.states().try_get<session::AuthSessionLeaseRegistry>();
    session::SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> boost::asio::awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    // The identity change's teardown as the account teardown runs it; the
    // sign-out's through its entry, which the logout task awaits too.
    const teardown::TeardownEnv teardown_env{env_.clock, *env_.blocking};
    n_.set_teardown_env(teardown_env);
    session::use_account_teardown(services, app_, teardown_env);
    services.logout_teardown_event = [n = &n_, &app = app_](std::uint64_t epoch) {
      return n->run_logout_teardown_event(app, epoch);
    };
    auto hooks = std::make_shared<session::ShellAuthSessionHooks>(app_, leases, guard, std::move(services));
    auto tokens = token::new_token_session(b_.inputs.transport, b_.inputs.vault, hooks, *env_.blocking);
    tokens->set_session_end_hook(session::make_forced_logout_notifier(app_));
    // A vault that cannot be read starts the process signed out, said once;
    // what it holds stays out of the log.
    std::string_view failure;
    if (auto seeded = tokens->restore_session_from_vault(); !seeded) {
      failure = "vault_error";
    } else if (b_.vault_moved_aside) {
      failure = "damaged";
    } else if (b_.vault_was_there && b_.inputs.vault->session_only()) {
      failure = "unreadable";
    }
    if (!failure.empty()) {
      SLOG_EVENT(logging::Level::warn, kAuthTarget, "保存的登录状态无法读取，以未登录启动", "auth.vault_seed_failed",
                 {"error_kind", failure});
    }
    b_.inputs.tokens = std::move(tokens);
  }

  std::expected<void, SetupStop> late_steps() {
    // 1-3.
    if (auto done = states(58, 59); !done) return done;
    n_.start_update_state_pump(app_);
    // 4. The first window.
    auto start_signal = n_.run_update_startup(app_, env_.args);
    // 5.
    if (auto done = states(60, 60); !done) return done;
    // 6. The listeners.
    auto word = b_.inputs.auth_lifecycle;
    session::SessionRuntimeHooks hooks;
    hooks.post_login_assembly = [n = &n_](platform::Shell& app, session::LoggedInPayload payload) {
      return n->post_login_assembly(app, std::move(payload));
    };
    hooks.logout_task = [n = &n_](platform::Shell& app, std::uint64_t epoch, bool forced) {
      return startup::run_logout_task(app, epoch, forced, [n](platform::Shell& a, std::uint64_t e) {
        return n->run_logout_teardown_event(a, e);
      });
    };
    session::register_auth_listeners(app_, word, std::move(hooks));
    app_.listen("prefs:changed", [n = &n_, &app = app_](const json::Value&) {
      async::spawn(app.executor(), "focus.push_poll_config", [n, &app] { return n->push_poll_config(app); }).detach();
    });
    // 7. The start-up sign-in.
    startup::AutoLogin login{&app_, b_.inputs.tokens, n_.fetch_current_user(app_), env_.clock, env_.random};
    async::spawn(app_.executor(), "auth.startup_auto_login",
                 [login = std::move(login), signal = std::move(start_signal)]() mutable {
                   return startup::startup_auto_login(std::move(login), std::move(signal));
                 })
        .detach();
    // 8. The main window's hooks: closing it never ends the process.
    if (app_.windows().exists("main")) {
      n_.install_webview_visibility_tracking(app_);
      n_.install_webview_recovery(app_);
      app_.bind_window_events("main", [n = &n_, &app = app_](platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::close_requested) return;
        event.prevent_close = true;
        if (app.states().try_get<update::UpdateCommandService>() && n->is_forced_update_active(app)) {
          router::show_main_window(app);
        } else {
          app.windows().hide("main");
        }
      });
    }
    // 9-15.
    if (auto done = states(61, 63); !done) return done;
    n_.init_alert_sounds(app_, b_.inputs);
    if (auto done = states(64, 64); !done) return done;
    async::spawn(app_.executor(), "window.placement_persistence", [n = &n_, &app = app_] {
      return n->run_placement_persistence(app);
    }).detach();
    async::spawn(app_.executor(), "window.display_layout", [n = &n_, &app = app_] {
      return n->run_display_layout_watch(app);
    }).detach();
    n_.register_toast_identity(app_);
    result::discard(env_.blocking->post([n = &n_] { n->check_autostart_registration(); }),
                    "a refused post means the runtime is going away");
    if (auto tray = n_.create_tray(app_); !tray) {
      SLOG_WARN(kTarget, "系统托盘初始化失败（不阻断启动）", {"e", tray.error()});
    }
    if (auto done = states(65, INT_MAX); !done) return done;
    return {};
  }

  platform::Shell& app_;
  SetupEnv& env_;
  Neighbours& n_;
  const registry::FeatureRegistry& registry_;
  Built b_;
};

}  // namespace

bool is_acceptable_client_version(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return version::Version::parse(text).has_value();
}

std::expected<void, SetupStop> setup_app(platform::Shell& app, SetupEnv& env) {
  if (!env.neighbours->registry) env.neighbours->registry = env.registry ? env.registry : &features();
  env.neighbours->exits = env.exits;
  if (!env.neighbours->run_exit_flush) {
    env.neighbours->run_exit_flush = [exits = env.exits, blocking = *env.blocking]() -> boost::asio::awaitable<void> {
      co_await async::run_blocking(blocking, [exits] { exits->flush().run_once(); });
    };
  }
  return Setup(app, env).run();
}

}  // namespace sorvane::setup
