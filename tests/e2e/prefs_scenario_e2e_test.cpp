// Preferences that keep working offline, as a person goes through them: in
// one process built by the real setup, through the JSON-lines bridge, signed
// in with "auth_login" against the service double and its UserService model.
// Post-login assembly is not part of this build yet: the stand-in below runs
// the preference steps of the sign-in and the session's two 30-second loops
// (on a clock the test moves) over the user feature's operations, as the
// assembly will. A "kill -9" is the process dropped without its teardown.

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

#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/mod/lease_registry.hpp"
#include "app/mod/session_tokens.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/user/commands/register.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/reconcile.hpp"
#include "feature/user/preferences/loading.hpp"
#include "feature/user/preferences/sync.hpp"
#include "kernel/async/select.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/logging/log.hpp"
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
using Lines = std::vector<std::string>;
using test::json_quote;

const std::string kU = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
const std::string kR1 = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kR2 = "7a1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kR3 = "8b1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kLoopTarget = "app::assembly::post_login";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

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

// The assembly's part for preferences: the sign-in steps, the user context,
// the focus owner and runtime, and the two loops of the session.
class Assembly final : public setup::Neighbours {
 public:
  Assembly(std::shared_ptr<async::ManualClock> clock, async::BlockingPool blocking, Progress& progress)
      : clock_(std::move(clock)), blocking_(std::move(blocking)), progress_(progress) {}

  awaitable<void> post_login_assembly(platform::Shell& app, session::LoggedInPayload payload) override {
    auto lease = app.states().try_get<session::AuthSessionLeaseRegistry>()->publish_runtime_lease(
        app, payload.auth_epoch, payload.user_id);
    if (!lease) co_return;
    auto auth = app.states().try_get<auth::AuthState>();
    const auto folder = *auth->folders.local_app_dir() / "users" / payload.user_id;
    std::filesystem::create_directories(folder);
    db::Pool pool(blocking_, {.open = {.path = (folder / "data.db").string()}, .max_connections = 2});
    // The focus catalog's tables, which the focus database will create.
    auto tables = co_await user::on_db(pool, [](db::Connection& c) { return user::rows::ensure_hidden_interval_mirror_tables(c); });
    EXPECT_TRUE(tables);

    const user::PreferencesSession s{pool, user::preferences_cache(app.states()), auth->transport, lease->commit_gate};
    session::EnsureAccessToken ensure = [tokens = auth->tokens] { return token::ensure_access_token(tokens); };
    auto loaded = co_await user::load_local_preferences_at_sign_in(s);
    EXPECT_TRUE(loaded) << loaded.error();
    auto token = co_await session::access_token_for_user(*lease, ensure);
    auto refreshed = co_await user::refresh_preferences_at_sign_in(s, token);
    EXPECT_TRUE(refreshed) << refreshed.error();

    user::TokenSource token_source = [lease = *lease, ensure]() -> awaitable<std::expected<std::optional<std::string>, std::string>> {
      auto t = co_await session::lease_access_token(lease, ensure);
      if (!t) co_return std::unexpected(std::move(t.error()));
      co_return std::optional<std::string>(std::move(*t));
    };
    co_await user::publish_user_context(app, {payload.user_id, auth->transport, token_source, s.cache, s.gate, pool});
    app.states().manage(user::FocusOwnerSlot{});
    co_await app.states().try_get<user::FocusOwnerSlot>()->owner.publish({payload.user_id, pool});
    auto [config, receiver] = focus_pipeline::PollConfigSender::create();
    poll_receiver_.emplace(std::move(receiver));
    focus_pipeline::FocusRuntime runtime;
    runtime.poll_config = config;
    co_await app.states().try_get<focus_pipeline::FocusRuntimeSlot>()->publish(std::move(runtime));

    for (auto loop : {&Assembly::account_loop, &Assembly::refresh_loop}) {
      auto task = async::spawn(app.executor(), "user.preferences", [this, loop, &app, s, lease = *lease, ensure] {
        return (this->*loop)(app, s, lease, ensure);
      });
      session::register_session_task(*lease->tasks, task, 32, false);
    }
    progress_.bump(&Progress::assemblies);
  }

 private:
  // Reconcile when due, then one local-first sync; every 30 s.
  awaitable<void> account_loop(platform::Shell& app, user::PreferencesSession s, session::RuntimeLease lease,
                               session::EnsureAccessToken ensure) {
    auto due = clock_->now();
    for (;;) {
      auto token = co_await session::access_token_for_user(lease, ensure);
      if (token && clock_->now() >= due) {
        auto reconciled = co_await user::reconcile_account_preferences(s, *token);
        due = clock_->now() + (reconciled ? 600s : 120s);
        if (!reconciled) {
          SLOG_WARN(kLoopTarget, "account preferences refresh failed; cached values retained", {"error", reconciled.error()});
        } else if (*reconciled) {
          (void)user::emit_prefs_changed(app, s.gate);
        }
      }
      if (token) {
        const auto limit = (co_await s.cache->cached_user_preferences()).focus_app_limit;
        auto synced = co_await user::sync_local_first_preferences(s, *token);
        if (synced) {
          s.gate.run_if_current([&] {
            (void)app.emit_all("prefs:changed", json::Value());
            if (*synced) (void)app.emit_all("appsettings:changed", json::Value());
          });
        } else {
          if ((co_await s.cache->cached_user_preferences()).focus_app_limit != limit) (void)user::emit_prefs_changed(app, s.gate);
          SLOG_WARN(kLoopTarget, "local-first app settings sync failed; dirty state retained", {"error", synced.error()});
        }
      }
      progress_.bump(&Progress::sync_rounds);
      if ((co_await async::select(clock_->sleep(30s), lease.cancel.cancelled())).index() == 1) co_return;
    }
  }

  // The two pulls, every 30 s after the first period.
  awaitable<void> refresh_loop(platform::Shell& app, user::PreferencesSession s, session::RuntimeLease lease,
                               session::EnsureAccessToken ensure) {
    for (;;) {
      if ((co_await async::select(clock_->sleep(30s), lease.cancel.cancelled())).index() == 1) co_return;
      auto token = co_await session::access_token_for_user(lease, ensure);
      if (!token) co_return;
      if (co_await user::refresh_round(s, *token)) {
        s.gate.run_if_current([&] { (void)app.emit_all("appsettings:changed", json::Value()); });
      }
      progress_.bump(&Progress::refresh_rounds);
    }
  }

  std::shared_ptr<async::ManualClock> clock_;
  async::BlockingPool blocking_;
  Progress& progress_;
  std::optional<focus_pipeline::PollConfigReceiver> poll_receiver_;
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

class PrefsScenario : public transport::testing::ServiceTest {
 protected:
  void model(const std::string& control) {
    auto done = service().control_post("user_model", control);
    ASSERT_TRUE(done) << done.error();
  }
  json::Value model_state() { return *json::parse(*service().control_get("user_model"))->find("state"); }
  // The row of a table of the account database, read beside the process.
  template <class... Ts>
  db::RowOf<Ts...> row(const std::string& query) {
    auto conn = db::Connection::open({.path = (*folders_.local_app_dir() / "users" / kU / "data.db").string()});
    EXPECT_TRUE(conn);
    auto r = (*conn)->run_blocking([&](db::Connection& c) { return c.query_one<Ts...>(query); });
    EXPECT_TRUE(r && *r) << query;
    return r && *r ? **r : db::RowOf<Ts...>{};
  }
  // The UserService methods in the order they were called, from the first one at `from`.
  Lines methods(std::size_t from = 0) {
    Lines out;
    for (const json::Value& r : json::parse(*service().control_get("requests?kind=rpc"))->find("requests")->as_array()) {
      const std::string_view m = r.find("method")->as_string();
      if (m.starts_with("sorvane.v1.UserService/")) out.emplace_back(m.substr(23));
    }
    return Lines(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end());
  }
  // Whether `want` occurs in `got` in this order, others allowed between.
  static bool in_order(const Lines& got, const Lines& want) {
    std::size_t at = 0;
    for (const auto& g : got) at += at < want.size() && g == want[at];
    return at == want.size();
  }

  fs::testing::TempDir dir_;
  platform::KnownFolders folders_ = platform::KnownFolders::under(dir_.path());
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(PrefsScenario, OfflineEditsReachTheServiceAndSurviveAKill) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string access = token::testing::jwt_at(kU, now, now + 7200, "A1");
  const std::string user = R"({"id":)" + json_quote(kU) + R"(,"email":"u@example.com","displayName":"U","emailVerified":true})";
  script("sorvane.v1.AuthService/Login",
         R"({"message":{"accessToken":)" + json_quote(access) + R"(,"refreshToken":"R1","user":)" + user + "}}");
  model(R"({"seed":{"preferences":{"focusAppWhitelist":["alpha.exe"],"focusAppLimit":6,"afkThresholdSeconds":45,)"
        R"("timeZone":"Europe/Berlin","notifyPomodoroComplete":true,"notifyDailySummary":true,)"
        R"("notifyFocusAppSwitch":false,"receiveRoomInteractions":true},"pinnedRooms":[],"groups":[]}})");
  auto p = std::make_unique<Process>(folders_, credentials_, service().base_url());
  p->send(R"({"id":0,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"u@example.com","password":"pw"}}})");
  ASSERT_TRUE(p->answer(0).find("\"ok\"") != std::string::npos);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, 1));
  ASSERT_TRUE(p->wait_event("prefs:changed", 1)) << "the first sync round's";
  p->events();

  // 1.
  p->send(R"({"id":1,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(1),
            R"({"id":1,"ok":{"focus_app_whitelist":["alpha.exe"],"focus_app_limit":6,"afk_threshold_seconds":45,)"
            R"("time_zone":"Europe/Berlin","notify_pomodoro_complete":true,"notify_daily_summary":true,)"
            R"("notify_focus_app_switch":false,"receive_room_interactions":true}})");

  // 2. The service goes away; every change stays here, dirty.
  logging::LogCapture log;
  model(R"({"offline":true})");
  p->send(R"({"id":2,"window":"main","cmd":"user_update_preferences","args":{"args":{"focus_app_whitelist":["Beta.exe","beta.EXE","alpha.exe"],"notify_focus_app_switch":true}}})");
  EXPECT_EQ(p->answer(2),
            R"({"id":2,"ok":{"focus_app_whitelist":["Beta.exe","alpha.exe"],"focus_app_limit":6,"afk_threshold_seconds":45,)"
            R"("time_zone":"Europe/Berlin","notify_pomodoro_complete":true,"notify_daily_summary":true,)"
            R"("notify_focus_app_switch":true,"receive_room_interactions":true}})");
  EXPECT_EQ(p->events(), Lines{R"({"event":"prefs:changed","window":null,"payload":null})"});
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT focus_app_whitelist_json, local_dirty FROM local_user_preferences")),
            (std::tuple<std::string, std::int64_t>{R"(["beta.exe","alpha.exe"])", 1}));
  p->send(R"({"id":3,"window":"main","cmd":"user_pinned_rooms_set","args":{"roomIds":["{)" + upper(kR1) + R"(}","x"]}})");
  EXPECT_EQ(p->answer(3), R"({"id":3,"ok":[")" + kR1 + R"("]})");
  p->send(R"({"id":4,"window":"main","cmd":"app_settings_upsert","args":{"args":{"bundle_id":"Beta.exe","theme_color":" #a1b2c3 "}}})");
  EXPECT_EQ(p->answer(4), R"({"id":4,"ok":{"bundle_id":"beta.exe","allow_screenshot":true,"is_blacklisted":false,"theme_color":"#A1B2C3"}})");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 1);
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_app_settings WHERE bundle_id='beta.exe'"), 1);
  p->send(R"({"id":5,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_NE(p->answer(5).find(R"("focus_app_whitelist":["Beta.exe","alpha.exe"])"), std::string::npos);
  const int rounds = p->progress.now(&Progress::sync_rounds);
  p->clock->advance(30s);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, rounds + 1));
  EXPECT_TRUE(log.contains("local-first app settings sync failed; dirty state retained"));

  // 3. Another device changes the account meanwhile.
  model(R"({"edit":{"preferences":{"timeZone":"Asia/Tokyo","notifyDailySummary":false},"pinnedRooms":[")" + kR2 + R"("]}})");

  // 4. The service is back: the next tick carries everything over.
  model(R"({"offline":false})");
  const std::size_t before = methods().size();
  p->events();
  p->clock->advance(30s);
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, rounds + 2));
  ASSERT_TRUE(p->wait_event("appsettings:changed", 1));
  EXPECT_TRUE(in_order(methods(before), {"UpdatePreferences", "UpdatePreferences", "GetPreferences", "UpsertAppSetting",
                                         "SetAppBlacklisted", "ListAppSettings"}))
      << json::to_text(json::to_value(methods(before)));
  const json::Array pushes = recorded("sorvane.v1.UserService/UpdatePreferences");
  const json::Value& first = *pushes[pushes.size() - 2].find("request");
  EXPECT_EQ(json::to_text(first),
            R"({"focusAppWhitelist":{"bundleIds":["beta.exe","alpha.exe"],"replace":true},"notifyDailySummary":true,)"
            R"("notifyFocusAppSwitch":true,"notifyPomodoroComplete":true})");
  EXPECT_EQ(json::to_text(*pushes[pushes.size() - 1].find("request")), R"({"pinnedRooms":{"roomIds":[")" + kR1 + R"("]}})");
  EXPECT_TRUE(in_order(p->events(), {R"({"event":"prefs:changed","window":null,"payload":null})",
                                     R"({"event":"appsettings:changed","window":null,"payload":null})"}));
  EXPECT_EQ((row<std::int64_t, std::string, std::int64_t>(
                "SELECT notify_daily_summary, time_zone, local_dirty FROM local_user_preferences")),
            (std::tuple<std::int64_t, std::string, std::int64_t>{1, "Asia/Tokyo", 0}));
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT room_ids_json, local_dirty FROM local_pinned_rooms")),
            (std::tuple<std::string, std::int64_t>{"[\"" + kR1 + "\"]", 0}));
  EXPECT_EQ(row<std::int64_t>("SELECT SUM(local_dirty) FROM local_app_settings"), 0);
  p->send(R"({"id":6,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(6),
            R"({"id":6,"ok":{"focus_app_whitelist":["beta.exe","alpha.exe"],"focus_app_limit":6,"afk_threshold_seconds":45,)"
            R"("time_zone":"Asia/Tokyo","notify_pomodoro_complete":true,"notify_daily_summary":true,)"
            R"("notify_focus_app_switch":true,"receive_room_interactions":true}})");

  // 5. Hiding an application, online: the mirror and both events.
  p->events();
  p->send(R"({"id":7,"window":"main","cmd":"app_settings_set_blacklisted","args":{"args":{"bundle_id":"Gamma.EXE","is_blacklisted":true}}})");
  EXPECT_EQ(p->answer(7), R"({"id":7,"ok":{"bundle_id":"gamma.exe","allow_screenshot":true,"is_blacklisted":true,"theme_color":null}})");
  EXPECT_EQ(p->events(), (Lines{R"({"event":"prefs:changed","window":null,"payload":null})",
                                R"({"event":"appsettings:changed","window":null,"payload":"Gamma.EXE"})"}));
  EXPECT_EQ((row<std::string, std::int64_t>("SELECT bundle_id, hidden_until_ms IS NULL FROM app_blacklist_intervals")),
            (std::tuple<std::string, std::int64_t>{"gamma.exe", 1}));
  EXPECT_EQ(row<std::string>("SELECT value FROM meta WHERE key='app_blacklist_intervals_initialized_v1'"), "1");
  EXPECT_TRUE(log.contains("已推送统一 PollLoopConfig"));

  // 6. Offline again, a change, and the process is killed before any sync.
  model(R"({"offline":true})");
  p->send(R"({"id":8,"window":"main","cmd":"user_pinned_rooms_set","args":{"roomIds":[")" + kR3 + R"("]}})");
  EXPECT_EQ(p->answer(8), R"({"id":8,"ok":[")" + kR3 + R"("]})");
  p.reset();
  model(R"({"offline":false})");
  script("sorvane.v1.UserService/GetMe", R"({"message":{"user":)" + user + "}}");
  p = std::make_unique<Process>(folders_, credentials_, service().base_url());
  ASSERT_TRUE(p->progress.wait(&Progress::sync_rounds, 1)) << "the stored sign-in came back";
  EXPECT_EQ(json::to_text(*model_state().find("pinnedRooms")), "[\"" + kR3 + "\"]");
  EXPECT_EQ(row<std::int64_t>("SELECT local_dirty FROM local_pinned_rooms"), 0);

  // 7. Signed out: nothing to answer from.
  script("sorvane.v1.AuthService/Logout", R"({"message":{}})");
  p->send(R"({"id":9,"window":"main","cmd":"auth_logout","args":{}})");
  p->answer(9);
  p->send(R"({"id":10,"window":"main","cmd":"user_get_preferences","args":{}})");
  EXPECT_EQ(p->answer(10),
            R"({"id":10,"err":{"code":"not_ready","message":"user feature 未就绪（未登录或 UserState 未注入）","reason":null}})");
}

}  // namespace
}  // namespace sorvane::e2e
