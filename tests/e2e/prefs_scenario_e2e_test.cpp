// Preferences that keep working offline, as a person goes through them: in
// one process built by the real setup, through the JSON-lines bridge, signed
// in with "auth_login" against the service double and its UserService model.
// The binary's assembly runs on the real clock; the one below runs only the
// preference steps of the sign-in and the session's two 30-second loops on a
// clock the test moves, and publishes the focus runtime. A "kill -9" is the process dropped without its teardown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "prefs_scenario.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/focus/db/local_db.hpp"
#include "feature/user/commands/register.hpp"
#include "feature/user/commands/session_steps.hpp"
#include "feature/user/local_store/db.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/deep_links.hpp"
#include "lib/setup/exit_gate.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/setup/shell_context.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::e2e {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using namespace prefs;

// How far the stand-in got, for the test to wait on.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int assemblies = 0;
  int sync_rounds = 0;
  int refresh_rounds = 0;

  void bump(int Progress::*counter) {
    std::lock_guard lock(mutex);
    ++(this->*counter);
    changed.notify_all();
  }
  bool wait(int Progress::*counter, int at_least) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return this->*counter >= at_least; });
  }
  int now(int Progress::*counter) {
    std::lock_guard lock(mutex);
    return this->*counter;
  }
};

// The assembly's part for preferences: the account's database, the sign-in
// steps, the user context, the focus owner and runtime, and the two loops of
// the session; on the manual clock.
class Assembly final : public setup::Neighbours {
 public:
  Assembly(std::shared_ptr<async::ManualClock> clock, async::BlockingPool blocking, Progress& progress)
      : clock_(std::move(clock)), blocking_(std::move(blocking)), progress_(progress) {}

  awaitable<void> post_login_assembly(platform::Shell& app, session::LoggedInPayload payload) override {
    auto lease = app.states().try_get<session::AuthSessionLeaseRegistry>()->publish_runtime_lease(
        app, payload.auth_epoch, payload.user_id);
    if (!lease) co_return;
    // The account's database as the assembly opens it, then the user
    // feature's steps on it.
    auto auth = app.states().try_get<auth::AuthState>();
    auto pool = co_await focus::db::open_local_db(*auth->folders.local_app_dir() / "users" / payload.user_id / "data.db",
                                                  {blocking_, clock_, {}});
    EXPECT_TRUE(pool) << pool.error().display();
    if (!pool) co_return;
    const user::PreferenceStepsEnv env{clock_, blocking_, user::auth_state_token(app),
                                       [this] { progress_.bump(&Progress::sync_rounds); },
                                       [this] { progress_.bump(&Progress::refresh_rounds); }};
    auto loaded = co_await user::load_user_preferences(app, *lease, *pool);
    EXPECT_TRUE(loaded) << loaded.error();
    auto refreshed = co_await user::refresh_user_preferences(app, *lease, *pool, env);
    EXPECT_TRUE(refreshed) << refreshed.error();
    if (loaded && refreshed) user::start_user_preference_loops(app, *lease, *pool, env);
    // The focus runtime the commands push their poll configuration into.
    if (auto slot = app.states().try_get<focus_pipeline::FocusRuntimeSlot>()) {
      auto [config, receiver] = focus_pipeline::PollConfigSender::create();
      poll_receiver_.emplace(std::move(receiver));
      focus_pipeline::FocusRuntime runtime;
      runtime.poll_config = std::move(config);
      co_await slot->publish(std::move(runtime));
    }
    progress_.bump(&Progress::assemblies);
  }

 private:
  std::optional<focus_pipeline::PollConfigReceiver> poll_receiver_;
  std::shared_ptr<async::ManualClock> clock_;
  async::BlockingPool blocking_;
  Progress& progress_;
};

// One run of the program: setup, the bridge and the stand-in, over folders
// and a credential store that outlive it.
class Process {
 public:
  Process(const platform::KnownFolders& folders, std::shared_ptr<platform::MemoryCredentialStore> credentials,
          std::string endpoint)
      : assembly_(clock, runtime_.blocking(), progress) {
    if (::pipe(out_) != 0) throw std::runtime_error("pipe failed");
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, runtime_.executor());
    reader_ = std::thread([this] { read_lines(); });
    shell_->set_context(setup::build_shell_context());
    shell_->add_plugin(setup::deep_link_plugin({"sorvane"}));
    shell_->init_plugins();
    router::install_router(*shell_, setup::build_command_set());
    bridge_->attach(*shell_);
    env_.args = {"sorvane", "--autostart"};
    env_.working_folder = *folders.local_app_dir();
    env_.folders = folders;
    env_.api_endpoint = std::move(endpoint);
    env_.neighbours = &assembly_;
    env_.exits = &exits_;
    env_.run_events = &run_events_;
    env_.clock = std::make_shared<async::SystemClock>();
    env_.blocking = runtime_.blocking();
    env_.random = [] { return 7; };
    env_.vault_keys = [credentials] { return std::make_unique<vault::CredentialKeyStore>(credentials); };
    auto ready = setup::setup_app(*shell_, env_);
    if (!ready) throw std::runtime_error(ready.error().message);
  }

  ~Process() {
    runtime_.shutdown();
    shell_.reset();
    ::close(out_[1]);
    reader_.join();
    ::close(out_[0]);
    logging::shutdown_logging();
    logging::reset_logging_for_tests();
  }

  void send(const std::string& line) { bridge_->handle_line(line); }
  // The answer to `id` once it came; the lines before it stay for events().
  std::string answer(int id) {
    const std::string key = "{\"id\":" + std::to_string(id) + ",";
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, 60s, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (it->starts_with(key)) {
          found = *it;
          lines_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The event lines so far, taken.
  Lines events() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  bool wait_event(std::string_view event, std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      std::size_t count = 0;
      for (const auto& l : lines_) count += l.starts_with("{\"event\":\"" + std::string(event) + "\"");
      return count >= n;
    });
  }
  template <class T>
  std::shared_ptr<T> state() {
    return shell_->states().try_get<T>();
  }
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  Progress progress;

 private:
  void read_lines() {
    std::string line;
    char c;
    while (::read(out_[0], &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      std::lock_guard lock(mutex_);
      lines_.push_back(std::exchange(line, {}));
      changed_.notify_all();
    }
  }

  async::Runtime runtime_{async::Runtime::Options{.workers = 2, .blocking_threads = 4}};
  Assembly assembly_;
  process_shutdown::ExitSide exits_{{{}, [](int) {}}};
  setup::RunEventServices run_events_{&exits_, nullptr, std::make_shared<async::SystemClock>()};
  setup::SetupEnv env_;
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines lines_;
};

class PrefsScenario : public PrefsServiceTest {
 protected:
  std::filesystem::path data_db() override { return *folders_.local_app_dir() / "users" / kU / "data.db"; }

  fs::testing::TempDir dir_;
  platform::KnownFolders folders_ = platform::KnownFolders::under(dir_.path());
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(PrefsScenario, OfflineEditsReachTheServiceAndSurviveAKill) {
  seed_account();
  auto p = std::make_unique<Process>(folders_, credentials_, service().base_url());
  p->send(R"({"id":0,"window":"main","cmd":"auth_login","args":)" + kLoginArgs + "}");
  ASSERT_TRUE(p->answer(0).find("\"ok\"") != std::string::npos);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, 1));
  ASSERT_TRUE(p->wait_event("prefs:changed", 1)) << "the first sync round's";
  p->events();

  // 1.
  p->send(R"({"id":1,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(1), ok(1, kSeeded));

  // 2. The service goes away; every change stays here, dirty.
  // Captured while this process runs only: the capture puts back the log
  // it replaced when it ends, which must not outlive that log.
  auto log = std::make_optional<logging::LogCapture>();
  model(R"({"offline":true})");
  p->send(R"({"id":2,"window":"main","cmd":"user_update_preferences","args":)" + kEditArgs + "}");
  EXPECT_EQ(p->answer(2), ok(2, kEdited));
  EXPECT_EQ(p->events(), Lines{kPrefsChanged});
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT focus_app_whitelist_json, local_dirty FROM local_user_preferences")),
            (std::tuple<std::string, std::int64_t>{R"(["beta.exe","alpha.exe"])", 1}));
  p->send(R"({"id":3,"window":"main","cmd":"user_pinned_rooms_set","args":{"roomIds":["{)" + upper(kR1) + R"(}","x"]}})");
  EXPECT_EQ(p->answer(3), R"({"id":3,"ok":[")" + kR1 + R"("]})");
  p->send(R"({"id":4,"window":"main","cmd":"app_settings_upsert","args":)" + kUpsertArgs + "}");
  EXPECT_EQ(p->answer(4), ok(4, kUpsertAnswer));
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 1);
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_app_settings WHERE bundle_id='beta.exe'"), 1);
  p->send(R"({"id":5,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(5), ok(5, kEdited));
  const int rounds = p->progress.now(&Progress::sync_rounds);
  p->clock->advance(30s);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, rounds + 1));
  EXPECT_TRUE(log->contains("local-first app settings sync failed; dirty state retained"));

  // 3. Another device changes the account meanwhile.
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo","notifyDailySummary":false},"pinnedRooms":[")" + kR2 + R"("]}})");

  // 4. The service is back: the next tick carries everything over.
  model(R"({"offline":false})");
  const std::size_t before = methods().size();
  p->events();
  p->clock->advance(30s);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, rounds + 2));
  ASSERT_TRUE(p->wait_event("appsettings:changed", 1));
  EXPECT_TRUE(in_order(methods(before), sync_order()))
      << json::to_text(json::to_value(methods(before)));
  const json::Array pushes = recorded("sorvane.v1.UserService/UpdatePreferences");
  const json::Value& first = *pushes[pushes.size() - 2].find("request");
  EXPECT_EQ(json::to_text(first), kPreferencesPush);
  EXPECT_EQ(json::to_text(*pushes[pushes.size() - 1].find("request")), rooms_push(kR1));
  EXPECT_TRUE(in_order(p->events(), {kPrefsChanged, kSettingsChanged}));
  expect_rows_synced();
  p->send(R"({"id":6,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(6), ok(6, kSynced));

  // 5. Hiding an application, online: the mirror and both events.
  p->events();
  p->send(R"({"id":7,"window":"main","cmd":"app_settings_set_blacklisted","args":)" + kHideArgs + "}");
  EXPECT_EQ(p->answer(7), ok(7, kHideAnswer));
  EXPECT_EQ(p->events(), (Lines{kPrefsChanged, kHiddenGamma}));
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT bundle_id, hidden_until_ms IS NULL FROM app_blacklist_intervals")),
            (std::tuple<std::string, std::int64_t>{"gamma.exe", 1}));
  EXPECT_EQ(row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  EXPECT_TRUE(log->contains("已推送统一 PollLoopConfig"));

  // 6. Offline again, a change, and the process is killed before any sync.
  model(R"({"offline":true})");
  p->send(R"({"id":8,"window":"main","cmd":"user_pinned_rooms_set","args":{"roomIds":[")" + kR3 + R"("]}})");
  EXPECT_EQ(p->answer(8), R"({"id":8,"ok":[")" + kR3 + R"("]})");
  log.reset();
  p.reset();
  model(R"({"offline":false})");
  script("sorvane.v1.UserService/GetMe", R"({"message":{"user":)" + kUser + "}}");
  p = std::make_unique<Process>(folders_, credentials_, service().base_url());
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, 1)) << "the stored sign-in came back";
  EXPECT_EQ(json::to_text(*model_state().find("pinnedRooms")), "[\"" + kR3 + "\"]");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 0);

  // 7. Signed out: nothing to answer from.
  script("sorvane.v1.AuthService/Logout", R"({"message":{}})");
  p->send(R"({"id":9,"window":"main","cmd":"auth_logout","args":{}})");
  p->answer(9);
  p->send(R"({"id":10,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(10), R"({"id":10,"err":)" + kNotReady + "}");
}

}  // namespace
}  // namespace sorvane::e2e
