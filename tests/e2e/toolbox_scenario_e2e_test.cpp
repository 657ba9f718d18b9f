// A focus phase from the page's first command to the synced record, and a
// sign-out in the middle of one, in one process on the manual clock: the
// JSON-lines bridge, the real router and setup's states, the toolbox's part
// of post-login assembly, the token session and transport against the
// service double. The binary runs on the real clock, so 25 minutes of focus
// are only walked through here.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "app/teardown/teardown.hpp"
#include "feature/encryption/key_manager/testing.hpp"
#include "app/mod/assembly_guard.hpp"
#include "app/mod/session_tokens.hpp"
#include "app/session_payloads/session_payloads.hpp"
#include "app/supervise/mailbox.hpp"
#include "feature/auth/auth_state.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/toolbox/mod.hpp"
#include "kernel/async/channel.hpp"
#include "lib/registry/feature_registry.hpp"
#include "platform/folders/known_folders.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/ui_language/ui_language.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/commands.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/credentials/credential_store.hpp"

namespace sorvane::e2e {
namespace {

using namespace std::chrono_literals;
using encryption::testing::kGetMyDek;

constexpr std::string_view kSync = "sorvane.v1.ToolboxService/SyncToolbox";
constexpr std::int64_t kNow = 1'700'000'000;  // the manual clock's wall time
const std::string kU = "0b6bd7e0-5555-4eee-8eee-00000000000e";
const std::string kExpected = R"("expectedUserId":")" + kU + "\"";
constexpr std::uint8_t kKeyFill = 0x07;
constexpr std::string_view kSessionsLabel = "sorvane:v1:toolbox_sessions.payload";

std::string pomodoro(const std::string& phase, bool running, std::int64_t remaining) {
  return R"({"pomodoro":{"phase":")" + phase + R"(","is_running":)" + (running ? "true" : "false") +
         R"(,"is_paused":false,"remaining_seconds":)" + std::to_string(remaining) + ",";
}

// Opens a sealed value with OpenSSL alone: ChaCha20-Poly1305 under the
// account's key, the tag after the ciphertext, the associated data the
// scheme tag, the user's 16 bytes and the label.
std::optional<std::string> open_sealed(std::string_view sealed, std::string_view nonce, std::string_view label) {
  if (sealed.size() < 16 || nonce.size() != 12) return std::nullopt;
  const std::string key(32, static_cast<char>(kKeyFill));
  const auto user = ids::Uuid::parse(kU)->bytes();
  std::string aad = "sorvane:v1";
  aad.append(reinterpret_cast<const char*>(user.data()), user.size());
  aad.append(label);
  const std::size_t n = sealed.size() - 16;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, u(key), u(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, u(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, u(sealed), static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(u(sealed)) + n) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  return text::decode_base64_unpadded(text, text::Base64Alphabet::standard);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The toolbox's part of post-login assembly, as the real one runs it: under
// the assembly guard, the lease, the account's database, the data key for
// the toolbox's adapter, the toolbox step and the readiness. The real
// assembly runs many more loops on the clock than this scenario can walk.
boost::asio::awaitable<void> assemble_toolbox(platform::Shell& app, session::LoggedInPayload payload,
                                              std::shared_ptr<async::Clock> clock, async::BlockingPool blocking) {
  auto assembly = app.states().try_get<session::AssemblyGuard>();
  auto leases = app.states().try_get<session::AuthSessionLeaseRegistry>();
  auto auth = app.states().try_get<auth::AuthState>();
  if (!assembly || !leases || !auth || !auth->tokens) co_return;
  std::optional<session::RuntimeLease> kept;
  {
    auto guard = co_await assembly->lock();
    auto lease = leases->publish_runtime_lease(app, payload.auth_epoch, payload.user_id);
    auto user = ids::Uuid::parse(payload.user_id);
    auto folder = user ? platform::user_data_dir(auth->folders, *user) : std::nullopt;
    if (!lease || !folder) co_return;
    std::filesystem::create_directories(*folder);
    db::Pool pool(blocking, db::PoolOptions{.open = {.path = (*folder / "data.db").string()}, .max_connections = 4});
    const session::EnsureAccessToken ensure = [tokens = auth->tokens] { return token::ensure_access_token(tokens); };
    auto keys = std::make_shared<encryption::KeyManager>(auth->transport, auth->vault, *user, blocking);
    EXPECT_TRUE(co_await keys->on_login(co_await session::access_token_for_user(*lease, ensure)));
    auto device = auth->vault->vault_device_id();
    if (!device) co_return;
    auto inputs = std::make_shared<supervise::SessionInputs>(
        supervise::SessionInputs{.lease = *lease, .device_id = *device, .clock = clock});
    auto ticks = async::Channel<toolbox::FocusTick>::create(8);
    inputs->mailboxes.emplace("toolbox.engine",
                              supervise::erase_mailbox(supervise::new_task_mailbox(std::move(ticks.receiver), 8).first));
    auto done = co_await toolbox::run_toolbox_step(toolbox::ToolboxStep{
        &app, supervise::SessionStart{app.executor(), inputs, app.states().try_get<registry::FeatureSteps>()}, pool,
        std::make_shared<focus::EncryptionAdapter>(keys, *user), auth->transport, ensure});
    EXPECT_TRUE(done) << done.error();
    kept = *lease;
  }
  co_await toolbox::announce_toolbox_ready(app, [gate = kept->commit_gate] { return gate.is_current(); },
                                           payload.user_id);
}

class ToolboxScenario : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    script(kGetMyDek, encryption::testing::dek_reply(1, encryption::testing::key_text(kKeyFill)));
    script(kSync, R"({"message":{}})");  // a round that changes nothing, until scripted otherwise
    vault_ = vault::load_vault(dir_.path() / "vault.snap", keys_);
    transport_ = transport::new_http_auth_transport(service().base_url(), 2s, 10s,
                                                    std::make_shared<transport::NoopTransportObserver>());
    ASSERT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, rt_.executor());
    shell_->windows().create("main", true);
    reader_ = std::thread([this] { read_lines(); });

    tokens_ = token::new_token_session(transport_, vault_, std::make_shared<token::testing::RecordingHooks>(),
                                       rt_.blocking(), {clock_, [] { return 0u; }});
    tokens_->set_token_pair(vault::TokenPair{token::testing::jwt_at(kU, kNow, kNow + 86'400, "A1"), "R1"});
    registry::SetupInputs inputs;
    inputs.transport = transport_;
    inputs.vault = vault_;
    inputs.folders = platform::KnownFolders::under(dir_.path());
    inputs.blocking = rt_.blocking();
    inputs.tokens = tokens_;
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, INT_MIN, INT_MAX));
    router::install_router(*shell_, setup::build_command_set());
    bridge_->attach(*shell_);
    // The pages' language: the configuration file's sources, set above, find
    // no choice and would ask the system.
    ui_language::set_ui_language_sources({[] { return std::string("en"); }, {}});
  }

  void TearDown() override {
    sign_out();
    (void)rt_.shutdown();
    shell_.reset();
    ::close(out_[1]);
    reader_.join();
    ::close(out_[0]);
    ui_language::set_ui_language_sources({});
  }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }
  template <class T>
  std::shared_ptr<T> state() {
    return shell_->states().try_get<T>();
  }

  // Signs in as the token session's hooks would and runs the toolbox's part
  // of assembly; waits for its readiness and for both loops to sleep.
  void sign_in() {
    auto leases = state<session::AuthSessionLeaseRegistry>();
    auto write = leases->begin_identity_write(std::nullopt);
    ASSERT_TRUE(write);
    ASSERT_TRUE(leases->record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    const std::size_t ready = count(R"({"event":"toolbox:runtime-ready")");
    run([&] {
      return assemble_toolbox(*shell_, session::LoggedInPayload{kU, write->auth_epoch}, clock_, rt_.blocking());
    });
    ASSERT_TRUE(wait_count(R"({"event":"toolbox:runtime-ready")", ready + 1));
    run([&] { return clock_->wait_for_sleepers(2); });
  }
  void sign_out() {
    if (!state<session::AuthSessionLeaseRegistry>()) return;
    state<session::AuthSessionLeaseRegistry>()->begin_session_transition();
    run([&] { return teardown::logout_teardown(*shell_, teardown::TeardownEnv{clock_, rt_.blocking()}); });
  }

  // One request through the bridge, and its answer.
  std::string call(int id, const std::string& cmd, const std::string& inner = "") {
    bridge_->handle_line(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + cmd + R"(","args":{)" +
                         (inner.empty() ? kExpected : inner) + "}}");
    const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
    std::string found = "<no answer>";
    wait([&](const std::string& line) {
      if (!line.starts_with(prefix)) return false;
      found = line;
      return true;
    });
    return found;
  }

  // Waits (a minute at most) until a line matches; false when none did.
  bool wait(const std::function<bool(const std::string&)>& matches) {
    std::unique_lock lock(mutex_);
    std::size_t seen = 0;
    return changed_.wait_for(lock, 60s, [&] {
      for (; seen < lines_.size(); ++seen) {
        if (matches(lines_[seen])) return true;
      }
      return false;
    });
  }
  std::size_t count(const std::string& part) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }
  bool wait_count(const std::string& part, std::size_t n) {
    std::size_t k = 0;
    return wait([&](const std::string& line) { return line.find(part) != std::string::npos && ++k == n; });
  }
  std::vector<std::string> timers() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.starts_with(R"({"event":"toolbox:timer")")) out.push_back(line);
    }
    return out;
  }
  // One second of clock once both loops sleep: one more "toolbox:timer".
  std::string second() {
    const std::size_t before = timers().size();
    clock_->advance(1s);
    EXPECT_TRUE(wait_count(R"({"event":"toolbox:timer")", before + 1));
    run([&] { return clock_->wait_for_sleepers(2); });
    return timers().back();
  }

  std::filesystem::path database() const { return dir_.path() / "local" / "com.sorvane.app" / "users" / kU / "data.db"; }
  template <class... Ts>
  std::vector<db::RowOf<Ts...>> query(std::string_view sql) {
    db::Pool pool(rt_.blocking(), db::PoolOptions{.open = {.path = account_db()}, .max_connections = 1});
    auto rows = run([&]() -> boost::asio::awaitable<db::Result<std::vector<db::RowOf<Ts...>>>> {
      auto conn = co_await pool.acquire();
      if (!conn) co_return std::unexpected(conn.error());
      co_return co_await conn->run([&](db::Connection& c) { return c.query_all<Ts...>(sql); });
    });
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? *rows : std::vector<db::RowOf<Ts...>>{};
  }
  std::string account_db() const {
    return (*platform::user_data_dir(platform::KnownFolders::under(dir_.path()), *ids::Uuid::parse(kU)) / "data.db")
        .string();
  }

  void read_lines() {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          partial.push_back(buf[i]);
          continue;
        }
        lines_.push_back(std::exchange(partial, {}));
      }
      changed_.notify_all();
    }
  }

  async::Runtime rt_{{.workers = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  fs::testing::TempDir dir_;
  vault::CredentialKeyStore keys_{std::make_shared<platform::MemoryCredentialStore>()};
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<token::TokenSession> tokens_;
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST_F(ToolboxScenario, AFocusPhaseIsRecordedSealedAndSynced) {
  sign_in();
  const std::string config = call(1, "toolbox_pomodoro_config_set",
                                  kExpected + R"(,"args":{"duration_minutes":25,"label":"Deep work"})");
  EXPECT_TRUE(config.starts_with(R"({"id":1,"ok":{"pomodoro":{"phase":"focus","is_running":false,)")) << config;
  EXPECT_EQ(call(2, "toolbox_pomodoro_start"), R"({"id":2,"ok":{"os_permission_granted":true}})");
  ASSERT_FALSE(timers().empty());
  EXPECT_NE(timers().back().find(pomodoro("focus", true, 1500)), std::string::npos) << timers().back();

  // Each second one snapshot with a second less; the running phase is stored.
  run([&] { return clock_->wait_for_sleepers(2); });
  for (std::int64_t left : {1499, 1498, 1497}) EXPECT_NE(second().find(pomodoro("focus", true, left)), std::string::npos);
  auto runtime = query<std::string>("SELECT value FROM meta WHERE key = 'toolbox_timer_runtime'");
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_NE(runtime[0].find(R"("phase":"focus")"), std::string::npos) << runtime[0];
  EXPECT_NE(runtime[0].find(R"("is_running":true)"), std::string::npos);

  // The rest of the 25 minutes: a break, the alert, one sealed record.
  clock_->advance(25min - 3s);
  ASSERT_TRUE(wait([](const std::string& l) { return l.starts_with(R"({"event":"toolbox:fired")"); }));
  ASSERT_TRUE(wait([](const std::string& l) { return l.find(pomodoro("short_break", true, 300)) != std::string::npos; }));
  std::string fired;
  wait([&](const std::string& l) { return l.starts_with(R"({"event":"toolbox:fired")") && !(fired = l).empty(); });
  EXPECT_EQ(fired, R"({"event":"toolbox:fired","window":null,"payload":{"kind":"pomodoro_focus","title":"Focus session complete",)"
                   R"("body":"Your 25-minute focus session “Deep work” is complete. Take a break.","os_delivered":false}})");
  auto rows = query<std::string, std::int64_t>("SELECT id, local_dirty FROM toolbox_sessions_local");
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = std::get<0>(rows[0]);
  EXPECT_EQ(std::get<1>(rows[0]), 1);
  // The label is in clear only where the timer configuration keeps it.
  for (const char* suffix : {"", "-wal"}) {
    const std::string text = file_text(account_db() + suffix);
    const std::string_view kept = R"("session_label":")";
    for (auto at = text.find("Deep work"); at != std::string::npos; at = text.find("Deep work", at + 1)) {
      EXPECT_TRUE(at >= kept.size() && text.compare(at - kept.size(), kept.size(), kept) == 0)
          << suffix << " at " << at << ": " << text.substr(at < 40 ? 0 : at - 40, 60);
    }
  }

  // The push carries the sealed record; the accept clears it and moves the
  // cursor, and the pages hear of it.
  script(kSync, R"({"message":{"sessionStatuses":[{"id":")" + id + R"(","result":1}],"nextRevision":"5"}})");
  EXPECT_EQ(call(3, "toolbox_set_active", R"("args":{"active":true,"expected_user_id":")" + kU + R"("})"),
            R"({"id":3,"ok":null})");
  clock_->advance(1min);  // past a debounce the recorded session may have started
  ASSERT_TRUE(wait([](const std::string& l) {
    return l == R"({"event":"toolbox:changed","window":null,"payload":{"rejected":0}})";
  }));
  bool opened = false;
  for (const json::Value& record : recorded(kSync)) {
    for (const json::Value& change : record.find("request")->find("sessionChanges")
                                         ? record.find("request")->find("sessionChanges")->as_array()
                                         : json::Array{}) {
      if (change.find("id")->as_string() != id) continue;
      const json::Value& payload = *change.find("payload");
      EXPECT_EQ(payload.find("aadHint")->as_string(), kSessionsLabel);
      auto sealed = unbase64(payload.find("ciphertext")->as_string());
      auto nonce = unbase64(payload.find("nonce")->as_string());
      ASSERT_TRUE(sealed && nonce);
      auto plain = open_sealed(*sealed, *nonce, kSessionsLabel);
      ASSERT_TRUE(plain) << "the record opens with the account's key alone";
      EXPECT_NE(plain->find(R"("label":"Deep work")"), std::string::npos) << *plain;
      opened = true;
    }
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(query<std::int64_t>("SELECT local_dirty FROM toolbox_sessions_local"), std::vector<std::int64_t>{0});
  EXPECT_EQ(query<std::string>("SELECT value FROM meta WHERE key = 'toolbox_pull_revision'"),
            std::vector<std::string>{"5"});

  const std::string today = call(4, "toolbox_sessions_today");
  EXPECT_NE(today.find(id), std::string::npos) << today;
  EXPECT_NE(today.find(R"("count":1,"plan_minutes":25,)"), std::string::npos) << today;
}

TEST_F(ToolboxScenario, AFocusPhaseOutlivesASignOutAndEndsOnTime) {
  sign_in();
  EXPECT_EQ(call(1, "toolbox_pomodoro_start"), R"({"id":1,"ok":{"os_permission_granted":true}})");
  run([&] { return clock_->wait_for_sleepers(2); });
  EXPECT_NE(second().find(pomodoro("focus", true, 1499)), std::string::npos);
  clock_->advance(10min - 1s);
  ASSERT_TRUE(wait([](const std::string& l) { return l.find(pomodoro("focus", true, 900)) != std::string::npos; }));
  run([&] { return clock_->wait_for_sleepers(2); });

  // Away for five minutes between the sessions.
  sign_out();
  EXPECT_EQ(call(2, "toolbox_status_get").find(R"({"id":2,"err":{"code":"not_ready")"), 0u);
  clock_->advance(5min);
  sign_in();

  // The first tick restores the deadline: ten minutes are left.
  const std::string restored = timers().back();
  EXPECT_NE(restored.find(pomodoro("focus", true, 600)), std::string::npos) << restored;
  clock_->advance(10min - 1s);
  ASSERT_TRUE(wait([](const std::string& l) { return l.find(pomodoro("focus", true, 1)) != std::string::npos; }));
  EXPECT_EQ(count(R"({"event":"toolbox:fired")"), 0u) << "not before its time";
  run([&] { return clock_->wait_for_sleepers(2); });
  second();
  ASSERT_TRUE(wait([](const std::string& l) { return l.find(pomodoro("short_break", true, 300)) != std::string::npos; }));
  EXPECT_TRUE(wait([](const std::string& l) { return l.find(R"("kind":"pomodoro_focus")") != std::string::npos; }));
}

}  // namespace
}  // namespace sorvane::e2e
