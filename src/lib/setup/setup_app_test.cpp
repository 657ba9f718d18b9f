#include "lib/setup/setup_app.hpp"

#include "app/mod/assembly_guard.hpp"
#include "feature/auth/auth_state.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/token/token_session.hpp"
#include "lib/registry/feature_registry.hpp"
#include "lib/router/pending_deeplink.hpp"
#include "lib/setup/deep_links.hpp"
#include "lib/setup/features.hpp"
#include "lib/setup/process_states.hpp"
#include "lib/setup/shell_context.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

namespace sorvane::setup {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Events reach the same record as the calls, in the order they happen.
struct Record {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> steps;
  std::multiset<std::string> later;  // tasks and handlers, whenever they run
  void step(std::string s) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(s));
  }
  void task(std::string s) {
    std::lock_guard lock(mutex);
    later.insert(std::move(s));
    cv.notify_all();
  }
  void wait_task(const std::string& s, std::size_t n = 1) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return later.count(s) >= n; })) << s;
  }
};

struct Events final : platform::EventSink {
  Record& record;
  explicit Events(Record& r) : record(r) {}
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    record.step("event " + std::string(event) + " " + json::to_text(payload));
  }
};

// Every neighbour records its call; a few can be told to fail.
class Recorder final : public Neighbours {
 public:
  explicit Recorder(Record& r) : r_(r) {}
  std::optional<UpdateTelemetryQueueError> queue_failure;
  std::optional<std::string> missing_resource;
  bool refuse_bridge = false;
  bool trust_roots = false;
  bool forced_update = false;

  std::expected<void, std::string> fit_main_window_to_work_area(platform::Shell&, bool startup) override {
    r_.step(startup ? "fit(startup)" : "fit");
    return std::unexpected(std::string("no monitor"));
  }
  void apply_main_window_geometry(platform::Shell&) override { r_.step("geometry"); }
  void start_ui_liveness_watchdog(platform::Shell&, const stdfs::path&) override { r_.step("ui_liveness"); }
  void install_webview_visibility_tracking(platform::Shell&) override { r_.step("visibility_tracking"); }
  void install_webview_recovery(platform::Shell&) override { r_.step("webview_recovery"); }
  void migrate_crash_reports(const stdfs::path&) override { r_.step("crash_migration"); }
  process_shutdown::TelemetryState new_telemetry_client(const stdfs::path& dir, std::string_view endpoint) override {
    r_.step("telemetry_client");
    return Neighbours::new_telemetry_client(dir, endpoint);
  }
  boost::asio::awaitable<CrashUpload> upload_last_crash_report(process_shutdown::TelemetryState) override {
    r_.task("crash_upload");
    co_return CrashUpload::uploaded;
  }
  void start_diagnostics(platform::Shell&, const process_shutdown::TelemetryState&) override { r_.step("diagnostics"); }
  boost::asio::awaitable<void> run_diagnostics_task(platform::Shell&, process_shutdown::TelemetryState) override {
    r_.task("diagnostics_task");
    co_return;
  }
  bool verify_compiled_trust_roots(platform::Shell&) override {
    r_.step("trust_roots");
    return trust_roots;
  }
  std::expected<void, UpdateTelemetryQueueError> create_update_telemetry_queue(
      const process_shutdown::TelemetryState&) override {
    r_.step("update_telemetry_queue");
    if (queue_failure) return std::unexpected(*queue_failure);
    return {};
  }
  std::expected<void, std::string> open_update_state_store(const stdfs::path& dir) override {
    r_.step("update_state_store");
    return Neighbours::open_update_state_store(dir);
  }
  std::expected<void, ControlledExitResourceError> build_update_shutdown_runtime(platform::Shell& app) override {
    r_.step(std::string("shutdown_runtime") + (app.states().try_get<session::AssemblyGuard>() ? " after guard" : "") +
            (app.states().try_get<ExitApprovalState>() ? " after approval" : ""));
    if (missing_resource) return std::unexpected(ControlledExitResourceError{*missing_resource});
    return {};
  }
  void spawn_update_temp_cleanup(std::string_view product) override {
    r_.step("temp_cleanup " + std::string(product));
  }
  std::shared_ptr<UpdateCoordinator> start_update_service(platform::Shell& app, UpdateServiceInputs inputs) override {
    r_.step(std::string("update_service") + (app.states().try_get<ExitIntentState>() ? " after intent" : "") +
            (app.states().try_get<auth::AuthState>() ? " after auth" : "") +
            (inputs.state_store_opened ? " store" : ""));
    return Neighbours::start_update_service(app, std::move(inputs));
  }
  std::expected<void, std::string> bind_update_transport_bridge() override {
    r_.step("bind_bridge");
    if (refuse_bridge) return std::unexpected(std::string("update transport bridge is already bound"));
    return {};
  }
  std::shared_ptr<UpdateTriggerSink> update_trigger_sink() override {
    r_.step("trigger_sink");
    return Neighbours::update_trigger_sink();
  }
  TriggerSources trigger_sources() override {
    r_.step("trigger_sources");
    struct Quiet final : NotificationSource {
      std::expected<void, std::uint32_t> start(std::function<void(std::uint32_t)>) override { return {}; }
      void stop() override {}
    };
    return TriggerSources{[] { return std::make_unique<Quiet>(); }, [] { return std::make_unique<Quiet>(); }};
  }
  void start_update_state_pump(platform::Shell&) override { r_.step("state_pump"); }
  std::optional<async::OneshotReceiver<std::monostate>> run_update_startup(platform::Shell& app,
                                                                          const std::vector<std::string>& args) override {
    r_.step("update_startup");
    return Neighbours::run_update_startup(app, args);
  }
  bool is_forced_update_active(platform::Shell&) override { return forced_update; }
  startup::FetchCurrentUser fetch_current_user(platform::Shell& app) override {
    r_.step("fetch_current_user");
    auto inner = Neighbours::fetch_current_user(app);
    return [this, inner]() {
      r_.task("sign_in_attempt");
      return inner();
    };
  }
  boost::asio::awaitable<void> push_poll_config(platform::Shell&) override {
    r_.task("push_poll_config");
    co_return;
  }
  void init_alert_sounds(platform::Shell&, const registry::SetupInputs&) override { r_.step("alert_sounds"); }
  boost::asio::awaitable<void> run_placement_persistence(platform::Shell&) override {
    r_.task("placement");
    co_return;
  }
  boost::asio::awaitable<void> run_display_layout_watch(platform::Shell&) override {
    r_.task("display_layout");
    co_return;
  }
  void register_toast_identity(platform::Shell&) override { r_.step("toast_identity"); }
  void check_autostart_registration() override { r_.task("autostart_check"); }
  std::expected<void, std::string> create_tray(platform::Shell&) override {
    r_.step("tray");
    return std::unexpected(std::string("no tray"));
  }

 private:
  Record& r_;
};

struct Harness {
  fs::testing::TempDir dir;
  Record record;
  async::Runtime runtime{async::Runtime::Options{.workers = 2, .blocking_threads = 2}};
  Events events{record};
  platform::Shell shell{events, runtime.executor()};
  Recorder neighbours{record};
  process_shutdown::ExitSide exits{{{}, [](int) {}}};
  RunEventServices run_events{&exits, nullptr, std::make_shared<async::SystemClock>()};
  std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
  SetupEnv env;
  std::vector<std::string> args = {"/usr/bin/sorvane", "--autostart", "sorvane://invite?code=A1"};

  explicit Harness(std::unique_ptr<platform::AppContext> context = build_shell_context()) {
    shell.set_context(std::move(context));
    shell.add_plugin(deep_link_plugin(args));
    shell.init_plugins();
    env.args = args;
    env.working_folder = dir.path();
    env.folders = platform::KnownFolders::under(dir.path());
    env.api_endpoint = "http://127.0.0.1:9";
    env.neighbours = &neighbours;
    env.exits = &exits;
    env.run_events = &run_events;
    env.clock = std::make_shared<async::SystemClock>();
    env.blocking = runtime.blocking();
    env.random = [] { return 0; };
    env.vault_keys = [creds = credentials] { return std::make_unique<vault::CredentialKeyStore>(creds); };
  }
  ~Harness() {
    runtime.shutdown();
    logging::shutdown_logging();
    logging::reset_logging_for_tests();
  }
  std::expected<void, SetupStop> run() { return setup_app(shell, env); }
  stdfs::path app_data() const { return *env.folders.roaming_app_dir(); }
};

TEST(Setup, RunsItsStepsInTheirOrder) {
  Harness h;
  ASSERT_TRUE(h.run());
  EXPECT_EQ(h.record.steps,
            (std::vector<std::string>{
                // The first stage.
                "crash_migration", "telemetry_client", "fit(startup)", "geometry", "trust_roots",
                "update_telemetry_queue", "diagnostics", "ui_liveness",
                // The links of this start: none taken by the plug-in, one argument.
                R"(event deeplink:action {"kind":"invite","token":"A1"})",
                // The update wiring, the token source inside it, the triggers.
                "update_state_store", "shutdown_runtime after guard", "update_service after intent store",
                "bind_bridge", "trigger_sink", "trigger_sources",
                // The late steps.
                "state_pump", "update_startup", "fetch_current_user", "visibility_tracking", "webview_recovery",
                "alert_sounds", "toast_identity", "tray"}));
  for (const char* task : {"crash_upload", "diagnostics_task", "placement", "display_layout", "autostart_check",
                           "sign_in_attempt"}) {
    h.record.wait_task(task);
  }
  // Every state of this build is registered, the authentication state
  // signed out; "--autostart" kept the main window hidden.
  auto auth = h.shell.states().try_get<auth::AuthState>();
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->tokens->generation(), 0u);
  for (const registry::StateEntry& entry : features().states()) {
    EXPECT_TRUE(h.shell.states().contains(entry.type)) << entry.name;
  }
  EXPECT_FALSE(h.shell.windows().state("main")->visible);
  EXPECT_NE(h.run_events.coordinator, nullptr);
  EXPECT_EQ(h.exits.flush().step_names(), (std::vector<std::string>{"vault", "log"}));
  auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(h.app_data() / "logs")) {
      std::ifstream in(e.path());
      for (std::string l; std::getline(in, l);) out.push_back(l);
    }
    return out;
  };
  logging::shutdown_logging();
  std::string log;
  for (const auto& l : lines()) log += l + "\n";
  EXPECT_NE(log.find("主窗初始工作区适配失败"), std::string::npos);
  EXPECT_NE(log.find("系统托盘初始化失败（不阻断启动）"), std::string::npos);
  EXPECT_NE(log.find("started at sign-in; main window stays hidden"), std::string::npos);
}

TEST(Setup, TheMainWindowOnlyHidesAndPreferencesPushThePollConfig) {
  Harness h;
  h.args = {"/usr/bin/sorvane"};
  h.env.args = h.args;
  ASSERT_TRUE(h.run());
  EXPECT_TRUE(h.shell.windows().state("main")->visible) << "shown without --autostart";
  EXPECT_TRUE(h.shell.close_window("main"));
  EXPECT_FALSE(h.shell.windows().state("main")->visible);
  h.neighbours.forced_update = true;
  EXPECT_TRUE(h.shell.close_window("main"));
  EXPECT_TRUE(h.shell.windows().state("main")->visible) << "a forced update keeps it up";

  ASSERT_TRUE(h.shell.emit_all("prefs:changed", json::Value()));
  ASSERT_TRUE(h.shell.emit_all("prefs:changed", json::Value(3)));
  h.record.wait_task("push_poll_config", 2);
}

TEST(Setup, TrustRootsStartTheCleanUp) {
  Harness h;
  h.neighbours.trust_roots = true;
  ASSERT_TRUE(h.run());
  EXPECT_NE(std::find(h.record.steps.begin(), h.record.steps.end(), "temp_cleanup Sorvane"), h.record.steps.end());
}

struct BadVersion final : platform::AppContext {
  std::unique_ptr<platform::AppContext> inner = build_shell_context();
  std::string text;
  explicit BadVersion(std::string t) : text(std::move(t)) {}
  std::string_view identifier() const override { return inner->identifier(); }
  std::string_view product_name() const override { return inner->product_name(); }
  std::string_view version() const override { return text; }
  std::span<const platform::WindowConfig> windows() const override { return inner->windows(); }
  const json::Value* plugin_settings(std::string_view p) const override { return inner->plugin_settings(p); }
  bool allows(std::string_view k, std::string_view w) const override { return inner->allows(k, w); }
};

TEST(Setup, BrokenInvariantsStopTheStartWithTheirTexts) {
  {
    Harness h;
    h.neighbours.queue_failure = UpdateTelemetryQueueError::ZeroCapacity;
    auto stop = h.run();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().exit_code, 101);
    EXPECT_EQ(stop.error().message, "初始化自动更新遥测队列失败: ZeroCapacity");
  }
  {
    Harness h;
    h.neighbours.missing_resource = "NotesStateSlot";
    auto stop = h.run();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message, R"(缺少受控退出资源: MissingManagedResource { resource: "NotesStateSlot" })");
    // Before the exit records exist.
    EXPECT_EQ(h.shell.states().try_get<ExitApprovalState>(), nullptr);
    EXPECT_EQ(h.record.steps.back(), "shutdown_runtime after guard");
  }
  {
    Harness h;
    h.neighbours.refuse_bridge = true;
    auto stop = h.run();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message, R"(自动更新 transport bridge 只能绑定一次: "update transport bridge is already bound")");
  }
  {
    Harness h(std::make_unique<BadVersion>(std::string(65, '1')));
    auto stop = h.run();
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message, "客户端版本不符合自动更新语义版本规则: ClientVersionError");
  }
}

TEST(Setup, VersionTextsTheAutomaticUpdateAccepts) {
  const std::string sixty_four = "1.2.3-" + std::string(58, 'a');
  ASSERT_EQ(sixty_four.size(), 64u);
  EXPECT_TRUE(is_acceptable_client_version("2.0.18"));
  EXPECT_TRUE(is_acceptable_client_version(sixty_four));
  EXPECT_FALSE(is_acceptable_client_version(sixty_four + "a"));
  EXPECT_FALSE(is_acceptable_client_version(""));
  EXPECT_FALSE(is_acceptable_client_version("2.0.18-\xc3\xa9"));
  EXPECT_FALSE(is_acceptable_client_version("2.0"));
}

TEST(Setup, WithoutAnApplicationDataFolderNothingIsWritten) {
  Harness h;
  h.env.folders = platform::KnownFolders{};
  auto stop = h.run();
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().exit_code, 1);
  EXPECT_EQ(stop.error().message, kNoAppDataText);
  EXPECT_TRUE(stdfs::is_empty(h.dir.path()));
  EXPECT_TRUE(h.record.steps.empty());
}

TEST(Setup, TheControlledExitNeedsTheStatesThisBuildDeclares) {
  async::Runtime runtime({.workers = 1});
  struct NoEvents final : platform::EventSink {
    void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
  } events;
  platform::Shell shell(events, runtime.executor());
  struct NotesStateSlot {};
  registry::FeatureRegistry registry;
  registry.add("notes", [](registry::Feature& f) { f.state<NotesStateSlot>(39, "NotesStateSlot"); });
  EXPECT_EQ(check_controlled_exit_resources(shell, registry).error().debug(),
            R"(MissingManagedResource { resource: "NotesStateSlot" })");
  ASSERT_TRUE(registry.register_states(shell.states(), {}, 39, 39));
  EXPECT_TRUE(check_controlled_exit_resources(shell, registry));
  Neighbours stand_in;
  EXPECT_TRUE(stand_in.bind_update_transport_bridge());
  EXPECT_EQ(stand_in.bind_update_transport_bridge().error(), "update transport bridge is already bound");
}

// Refuses to read the vault file, as a file of another owner would.
struct RefusingFiles final : vault::VaultFiles {
  std::expected<std::string, std::error_code> read_file(const stdfs::path&) override {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
};

TEST(Setup, AnUnreadableVaultStartsSignedOutAndASignInKeepsItsBytes) {
  const std::string old_bytes = "not a vault, and not to be lost";
  enum class Fault { damaged, refused, no_key };
  for (Fault fault : {Fault::damaged, Fault::refused, Fault::no_key}) {
    Harness h;
    stdfs::create_directories(h.app_data());
    std::ofstream(h.app_data() / "vault.snap") << old_bytes;
    h.env.vault_env.sleep = [](std::chrono::milliseconds) {};
    if (fault == Fault::refused) h.env.vault_env.files = std::make_shared<RefusingFiles>();
    if (fault == Fault::no_key) h.credentials->fail_reads(platform::MemoryCredentialStore::kAlways);
    logging::LogCapture capture;
    ASSERT_TRUE(h.run());
    auto auth = h.shell.states().try_get<auth::AuthState>();
    EXPECT_EQ(auth->tokens->peek_token_pair(), std::nullopt);
    int warnings = 0;
    for (const auto& line : capture.lines()) {
      if (line.find("auth.vault_seed_failed") == std::string::npos) continue;
      ++warnings;
      EXPECT_EQ(line.find(old_bytes), std::string::npos);
    }
    EXPECT_EQ(warnings, 1) << static_cast<int>(fault);

    auto signed_in = async::run_test(h.runtime, token::commit_session_tokens(auth->tokens, {"access", "refresh"}));
    EXPECT_TRUE(signed_in) << static_cast<int>(fault);
    // The old bytes are still there: in place, or moved aside whole.
    bool kept = false;
    for (const auto& entry : stdfs::directory_iterator(h.app_data())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      kept = kept || bytes == old_bytes;
    }
    EXPECT_TRUE(kept) << static_cast<int>(fault);
  }
}

TEST(CrashUpload, ADeferredUploadIsTriedFourTimesInAll) {
  async::Runtime runtime({.workers = 1});
  auto clock = std::make_shared<async::ManualClock>();
  std::vector<std::int64_t> attempts;
  const auto start = clock->now();
  async::run_test(runtime, [&]() -> boost::asio::awaitable<void> {
    auto task = async::spawn(runtime.executor(), "upload", [&] {
      return run_crash_report_upload_task(
          [&]() -> boost::asio::awaitable<CrashUpload> {
            attempts.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count());
            co_return CrashUpload::deferred;
          },
          clock);
    });
    for (auto delay : {60s, 300s, 1800s}) {
      co_await clock->wait_for_sleepers(1);
      clock->advance(delay);
    }
    co_await task.wait();
  });
  EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 60, 360, 2160}));
}

}  // namespace
}  // namespace sorvane::setup

namespace sorvane::setup {
namespace {

// The first write waits until the test lets it go.
struct HeldFiles final : vault::VaultFiles {
  std::mutex mutex;
  std::condition_variable cv;
  bool writing = false, released = false;
  int writes = 0;
  std::expected<void, fs::IoError> write_file(const stdfs::path& path, std::string_view bytes) override {
    {
      std::unique_lock lock(mutex);
      if (++writes == 1) {
        writing = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
    }
    return vault::VaultFiles::write_file(path, bytes);
  }
};

TEST(SessionEnd, AVaultWriteInFlightEndsWholeBeforeTheProcessDoes) {
  fs::testing::TempDir dir;
  auto files = std::make_shared<HeldFiles>();
  auto creds = std::make_shared<platform::MemoryCredentialStore>();
  vault::CredentialKeyStore keys(creds);
  auto store = vault::load_vault(dir.path() / "vault.snap", keys, vault::VaultEnv{{}, {}, {}, files});
  std::optional<int> ended;
  process_shutdown::ExitSide exits({{}, [&](int code) { ended = code; }});
  exits.flush().add(process_shutdown::kVaultCloseOrder, "vault", [store] { (void)store->vault_close(); });

  std::thread writer([&] { (void)store->vault_store_tokens(vault::TokenPair{"access-2", "refresh-2"}); });
  {
    std::unique_lock lock(files->mutex);
    files->cv.wait(lock, [&] { return files->writing; });
  }
  // The session ends mid-write: the close waits for the write, and the
  // process ends after both.
  std::thread session_end([&] { exits.on_session_end(); });
  {
    std::lock_guard lock(files->mutex);
    files->released = true;
    files->cv.notify_all();
  }
  session_end.join();
  writer.join();
  EXPECT_EQ(ended, 0);
  auto reopened = vault::load_vault(dir.path() / "vault.snap", keys);
  EXPECT_EQ(reopened->vault_tokens().value(), (vault::TokenPair{"access-2", "refresh-2"}));
}

}  // namespace
}  // namespace sorvane::setup
