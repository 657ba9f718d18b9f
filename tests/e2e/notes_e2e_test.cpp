// Notes and the user stream as a person meets them: one process built as
// setup builds it, commands and events through the JSON-lines bridge, the
// real transport against the service double, tokens committed through the
// token session. Post-login assembly is not part of this build yet: a
// stand-in here assembles the session the way it will, calling the notes
// step and the notification step of the features.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/mod/assembly_guard.hpp"
#include "bridge_output.hpp"
#include "sorvane_process.hpp"
#include "app/supervise/session_tasks.hpp"
#include "app/supervise/testing.hpp"
#include "app/update/session_hooks.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/notes/step.hpp"
#include "feature/notification/control.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/setup.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "kernel/transport/transport.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/router.hpp"
#include "lib/setup/features.hpp"
#include "lib/setup/process_states.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::e2e {
namespace {

namespace stdfs = std::filesystem;
using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::string_view kU = "0b6bd7e0-5555-4eee-8eee-00000000000e";
constexpr std::string_view kSyncNotes = "sorvane.v1.NotesService/SyncNotes";
constexpr std::string_view kTitle = "\u03a9mega-7 plan";
constexpr std::string_view kBody = "call 0172";
const std::string kKey(32, '\x5a');

// ChaCha20-Poly1305 over the account's key, with the associated data
// spelled out here: the scheme tag, the user id's bytes, the label.
struct Sealed {
  std::string ciphertext;
  std::string nonce;
};
std::string aad_of(std::string_view label) {
  std::string aad(encryption::kSchemeTag);
  const auto user = ids::Uuid::parse(kU)->bytes();
  aad.append(reinterpret_cast<const char*>(user.data()), user.size());
  aad += label;
  return aad;
}
Sealed seal_elsewhere(std::string_view plaintext, std::string_view label) {
  const std::string nonce = "elsewhere-12";
  const std::string aad = aad_of(label);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plaintext.size() + 16, '\0');
  int len = 0;
  int total = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())),
            1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())),
            1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size())),
            1);
  total = len;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len), 1);
  total += len;
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + total), 1);
  EVP_CIPHER_CTX_free(ctx);
  return {out, nonce};
}
// The plaintext of a payload sealed for `label`, or none.
std::optional<std::string> open_elsewhere(std::string_view sealed, std::string_view nonce, std::string_view label) {
  if (sealed.size() < 16 || nonce.size() != 12) return std::nullopt;
  const std::string aad = aad_of(label);
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - 16);
  std::string tag(sealed.substr(ciphertext.size()));
  std::string out(ciphertext.size(), '\0');
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool opened =
      EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(ciphertext.data()), static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!opened) return std::nullopt;
  return out;
}

std::string b64(std::string_view s) { return text::encode_base64(s); }

std::string file_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a local row holds, read on a connection of the test's own.
template <class... Ts>
std::optional<db::RowOf<Ts...>> query_row(const stdfs::path& db_file, const std::string& sql, std::string_view id) {
  auto conn = db::Connection::open({.path = db_file.string()});
  EXPECT_TRUE(conn);
  if (!conn) return std::nullopt;
  auto row = (*conn)->run_blocking([&](db::Connection& c) { return c.query_one<Ts...>(sql, id); });
  EXPECT_TRUE(row);
  return row ? *row : std::nullopt;
}

const std::string kNoteArgs = R"({"args":{"title":")" + std::string(kTitle) + R"(","body":")" + std::string(kBody) +
                              R"(","topic_key":"","started_at_ms":0,"ended_at_ms":0}})";
const std::string kGetMyDek = R"({"message":{"dekBytes":")" + b64(kKey) + R"(","dekVersion":1}})";

// The service accepts note `id` and returns one that another device wrote,
// sealed here, titled `title`.
std::string service_back(const std::string& id, const std::string& other_id, const std::string& title) {
  const Sealed other = seal_elsewhere(R"({"id":")" + other_id + R"(","title":")" + title +
                                          R"(","body":"","topic_key":"","started_at_ms":0,"ended_at_ms":0,"schema":1})",
                                      encryption::kNotePayloadLabel);
  return R"({"message": {"noteStatuses": [{"id": ")" + id + R"(", "result": 1}],
      "noteUpdates": [{"id": ")" + other_id + R"(", "revision": "7", "editedAtMs": "5000",
        "payload": {"ciphertext": ")" + b64(other.ciphertext) + R"(", "nonce": ")" + b64(other.nonce) +
         R"(", "dekVersion": 1}}],
      "nextRevision": "7"}})";
}

// The pushed note's change as the service received it last, opened here.
void expect_pushed_last(const json::Array& sent, const std::string& id) {
  ASSERT_GE(sent.size(), 2u);
  const json::Value& change = sent.back().find("request")->find("noteChanges")->as_array()[0];
  EXPECT_EQ(change.find("id")->as_string(), id);
  const json::Value& payload = *change.find("payload");
  EXPECT_EQ(payload.find("aadHint")->as_string(), encryption::kNotePayloadLabel);
  auto unpadded = [](std::string_view b) {
    while (!b.empty() && b.back() == '=') b.remove_suffix(1);
    return text::decode_base64_unpadded(b, text::Base64Alphabet::standard).value_or("");
  };
  const auto plain = open_elsewhere(unpadded(payload.find("ciphertext")->as_string()),
                                    unpadded(payload.find("nonce")->as_string()), encryption::kNotePayloadLabel);
  ASSERT_TRUE(plain) << "sealed for the account's key and the notes label";
  const auto note = json::parse(*plain);
  ASSERT_TRUE(note && note->find("id")) << *plain;
  EXPECT_EQ(note->find("id")->as_string(), id);
  EXPECT_EQ(note->find("title")->as_string(), kTitle);
}

// The row's nonce and key version.
void expect_sealed(const stdfs::path& db_file, const std::string& id) {
  const auto sealed = query_row<std::optional<db::Blob>, std::optional<std::int64_t>>(
      db_file, "SELECT payload_nonce, dek_version FROM notes_local WHERE id = ?1", id);
  ASSERT_TRUE(sealed) << db_file;
  EXPECT_EQ(std::get<0>(*sealed)->size(), 12u);
  EXPECT_EQ(std::get<1>(*sealed), 1);
}

// Neither the database files nor the vault hold the note's text, and the
// log holds none of it, nor the token or the key.
void expect_nothing_leaked(const stdfs::path& db_file, const stdfs::path& vault, const std::string& logs,
                           std::string_view access) {
  for (const stdfs::path& p : {db_file, stdfs::path(db_file.string() + "-wal"), stdfs::path(db_file.string() + "-shm"),
                               vault}) {
    const std::string bytes = file_bytes(p);
    EXPECT_EQ(bytes.find(kTitle), std::string::npos) << p;
    EXPECT_EQ(bytes.find(kBody), std::string::npos) << p;
  }
  const std::string key_text = b64(kKey);
  for (std::string_view secret : {kTitle, kBody, access, std::string_view(kKey), std::string_view(key_text)}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret.substr(0, 12);
  }
}

// A notification naming a person and a reward, then the stream stays open.
constexpr std::string_view kUserStream = R"({"stream": {"then": "open", "events": [
    {"id": "1", "event": "notification", "data": {"id": "n-1", "type": "friend_request", "title": "Ada wants to be friends"}},
    {"id": "2", "event": "reward_granted", "data": {"grants": [{"id": "g1", "currency_code": "coin", "amount": 5, "reason": "focus"}]}}]}})";

// What the pages get of it.
std::vector<std::string> user_stream_lines() {
  const std::string u(kU);
  const std::string grants = R"([{"amount":5,"currency_code":"coin","id":"g1","reason":"focus"}])";
  return {R"({"event":"user:connected","window":null,"payload":{}})",
          R"({"event":"notification:event","window":null,"payload":{"data":{"actor_backed":true,"id":"n-1"},"event":"notification","id":1,"session_user_id":")" +
              u + R"("}})",
          R"({"event":"reward:granted","window":null,"payload":{"grants":)" + grants + R"(,"user_id":")" + u + R"("}})",
          R"({"event":"notification:event","window":null,"payload":{"data":{"grants":)" + grants +
              R"(},"event":"reward_granted","id":2,"session_user_id":")" + u + R"("}})"};
}

class NotesScenario : public transport::testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ::setenv("LANGUAGE", "en", 1);
    ::setenv("SORVANE_LOG", "info", 1);
    stdfs::create_directories(app_dir_);
    logging::init_logging(app_dir_);
    vault_ = vault::load_vault(app_dir_ / "vault.snap", key_store_);
    transport_ = transport::new_http_auth_transport(service().base_url(), transport::kConnectTimeout,
                                                    transport::kMainRequestTimeout,
                                                    std::make_shared<transport::NoopTransportObserver>());
    ASSERT_EQ(::pipe(out_), 0);
    lines_ = std::make_unique<BridgeOutput>(out_[0]);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, rt_.executor());
    shell_->windows().create("main", false);

    setup::register_features(features_);
    registry::SetupInputs inputs;
    inputs.transport = transport_;
    inputs.vault = vault_;
    inputs.folders = platform::KnownFolders::under(dir_.path());
    inputs.blocking = rt_.blocking();
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, INT_MIN, 56, features_));
    session::SessionHookServices services;
    services.report_auth_state = [](std::uint64_t, bool) -> awaitable<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    services.logout_teardown = []() -> awaitable<void> { co_return; };
    services.logout_teardown_event = [](std::uint64_t) -> awaitable<void> { co_return; };
    hooks_ = std::make_shared<session::ShellAuthSessionHooks>(*shell_, *state<session::AuthSessionLeaseRegistry>(),
                                                              *state<session::AssemblyGuard>(), std::move(services));
    tokens_ = token::new_token_session(transport_, vault_, hooks_, rt_.blocking());
    inputs.tokens = tokens_;
    ASSERT_TRUE(setup::register_states(shell_->states(), inputs, 57, INT_MAX, features_));
    router::install_router(*shell_, features_.commands());
    bridge_->attach(*shell_);
  }

  void TearDown() override {
    if (lease_) lease_->cancel.cancel();
    rt_.shutdown();
    shell_.reset();
    ::close(out_[1]);
    lines_.reset();
    bridge_.reset();
    ::close(out_[0]);
    logging::reset_logging_for_tests();
  }

  template <class T>
  std::shared_ptr<T> state() {
    return shell_->states().try_get<T>();
  }

  // The tokens of a sign-in as U, committed as the sign-in commands commit
  // them, then the session assembled.
  void sign_in() {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    access_ = token::testing::jwt_at(kU, now - 60, now + 86400);
    auto epoch = async::run_test(rt_, token::commit_session_tokens(tokens_, {access_, "refresh-of-u"}));
    ASSERT_TRUE(epoch);
    lease_ = state<session::AuthSessionLeaseRegistry>()->publish_runtime_lease(*shell_, *epoch, kU).value();
    async::run_test(rt_, [&] { return assemble(*lease_); });
  }

  // What post-login assembly does for these features.
  awaitable<void> assemble(session::RuntimeLease lease) {
    const ids::Uuid user = *ids::Uuid::parse(kU);
    const stdfs::path account = *inputs_folders().local_app_dir() / "users" / std::string(kU);
    stdfs::create_directories(account);
    db_file_ = account / "data.db";
    db::Pool pool(rt_.blocking(), {.open = {.path = db_file_.string()}, .max_connections = 4});
    auto km = std::make_shared<encryption::KeyManager>(transport_, vault_, user, rt_.blocking());
    EXPECT_TRUE(co_await km->on_login(access_));
    auto session = std::make_shared<supervise::SessionInputs>(
        supervise::SessionInputs{.lease = lease, .device_id = vault_->vault_device_id().value(), .clock = clock_});
    auto tokens = tokens_;
    auto done = co_await notes::run_notes_step(
        lease, {{shell_->executor(), session, state<registry::FeatureSteps>()},
                pool,
                std::make_shared<focus::EncryptionAdapter>(km, user),
                transport_,
                [tokens]() -> awaitable<std::optional<std::string>> {
                  auto t = co_await token::ensure_access_token(tokens);
                  co_return t ? std::optional(*t) : std::nullopt;
                }});
    EXPECT_TRUE(done);
    EXPECT_TRUE(co_await notification::publish_notification_context(
        lease, {transport_, notification::token_session_source(tokens_), nullptr}));
    co_await notification::start_user_stream_at_sign_in(*shell_);
  }

  platform::KnownFolders inputs_folders() const { return platform::KnownFolders::under(dir_.path()); }

  // One invocation as a page makes it; its answer line.
  std::string call(int id, std::string_view command, std::string_view args) {
    bridge_->handle_line(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + std::string(command) +
                         R"(","args":)" + std::string(args) + "}");
    return lines_->wait_for_line(R"({"id":)" + std::to_string(id) + ",");
  }

  std::string all_logs() {
    logging::shutdown_logging();
    std::string all;
    for (const auto& e : stdfs::directory_iterator(app_dir_ / "logs")) all += file_bytes(e.path());
    return all;
  }

  fs::testing::TempDir dir_;
  stdfs::path app_dir_ = dir_.path() / "roaming";
  vault::CredentialKeyStore key_store_{std::make_shared<platform::MemoryCredentialStore>()};
  std::shared_ptr<vault::StrongholdSecretStore> vault_;
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  int out_[2] = {-1, -1};
  std::unique_ptr<BridgeOutput> lines_;
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  registry::FeatureRegistry features_;
  std::shared_ptr<session::ShellAuthSessionHooks> hooks_;
  std::shared_ptr<token::TokenSession> tokens_;
  std::shared_ptr<lifecycle_testing::DeadlineClock> clock_ = std::make_shared<lifecycle_testing::DeadlineClock>();
  std::optional<session::RuntimeLease> lease_;
  std::string access_;
  stdfs::path db_file_;
};

TEST_F(NotesScenario, ANoteWrittenOfflineIsSealedAndReachesTheServiceOnceItIsBack) {
  script("sorvane.v1.EncryptionService/GetMyDek", kGetMyDek);
  script(kSyncNotes, R"({"drop": {}})");
  sign_in();

  // 1. Offline: the first round fails and backs off.
  const auto backoff = async::run_test(
      rt_, [&] { return clock_->wait_for_deadline_in(clock_->start() + 5s, clock_->start() + 6250ms); });
  const std::string answer = call(1, "notes_upsert", kNoteArgs);
  auto reply = json::parse(answer);
  ASSERT_TRUE(reply && reply->find("ok")) << answer;
  const json::Value& view = *reply->find("ok");
  EXPECT_EQ(view.find("dirty")->as_u64(), 1u);
  EXPECT_EQ(view.find("title")->as_string(), kTitle);
  const std::string id(view.find("id")->as_string());
  expect_sealed(db_file_, id);

  // 2. The service is back, and another device wrote a note meanwhile.
  const std::string other_id = "0190f6c2-0000-7000-8000-00000000abcd";
  script(kSyncNotes, service_back(id, other_id, "from the phone"));
  clock_->advance_to(backoff);
  async::run_test(rt_, [&] { return clock_->pass(backoff, 2s); });  // the edit's quiet time
  EXPECT_EQ(lines_->wait_for_line(R"("event":"notes:changed")"), R"({"event":"notes:changed","window":null,"payload":null})");

  EXPECT_EQ(query_row<std::int64_t>(db_file_, "SELECT local_dirty FROM notes_local WHERE id = ?1", id), 0);
  EXPECT_EQ(query_row<std::string>(db_file_, "SELECT value FROM meta WHERE key = ?1", "notes_pull_revision"), "7");
  const std::string listed = call(2, "notes_list", "{}");
  EXPECT_NE(listed.find(R"("title":")" + std::string(kTitle) + R"(")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("id":")" + other_id + R"(","title":"from the phone")"), std::string::npos) << listed;
  EXPECT_EQ(lines_->lines_with(R"("event":"notes:changed")").size(), 1u);

  // The dropped attempt may show twice: the HTTP client sends a request
  // again once when a reused connection dies before it is answered.
  const json::Array sent = recorded(kSyncNotes);
  EXPECT_EQ(sent.front().find("request")->find("noteChanges"), nullptr);
  expect_pushed_last(sent, id);

  const std::string logs = all_logs();
  EXPECT_NE(logs.find("notes.sync.failed"), std::string::npos);
  expect_nothing_leaked(db_file_, app_dir_ / "vault.snap", logs, access_);
}

TEST_F(NotesScenario, WhatTheServicePushesReachesThePages) {
  script("sorvane.v1.EncryptionService/GetMyDek", kGetMyDek);
  script(kSyncNotes, R"({"message": {}})");
  ASSERT_TRUE(service().script_sse("/sse/user/me", kUserStream));
  sign_in();

  const std::string u = std::string(kU);
  lines_->wait_for_line(R"("event":"reward_granted")");
  std::vector<std::string> seen;
  for (const std::string& l : lines_->lines_with(R"({"event":")")) {
    if (l.find("notes:changed") == std::string::npos) seen.push_back(l);
  }
  EXPECT_EQ(seen, user_stream_lines());

  const json::Array streams = recorded_at("/sse/user/me");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].find("query")->find("token")->as_string(), access_) << "the token, percent-encoded";
  EXPECT_EQ(streams[0].find("query")->find("last_event_id")->as_string(), "0");
  EXPECT_EQ(call(1, "user_sse_status", "{}"),
            R"({"id":1,"ok":{"session_user_id":")" + u + R"(","connected":true,"poll_needed":false}})");
  EXPECT_EQ(all_logs().find(access_), std::string::npos) << "the stream URL is never logged";
}

// The same as a person meets them in the binary: signed in with "auth_login"
// against the double; the back-off and the edit's quiet time pass on the
// real clock.
class NotesThroughTheBinary : public transport::testing::ServiceTest {
 protected:
  // The sign-in's and the stream's events.
  static std::vector<std::string> session_events(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      for (std::string_view kind : {"auth:", "user:", "notification:", "reward:"}) {
        if (l.starts_with(R"({"event":")" + std::string(kind))) out.push_back(l);
      }
    }
    return out;
  }
};

TEST_F(NotesThroughTheBinary, AnOfflineNoteSyncsOnceTheServiceIsBackAndThePushesReachThePages) {
  const std::string u(kU);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string access = token::testing::jwt_at(u, now - 60, now + 86400);
  script("sorvane.v1.AuthService/Login",
         R"({"message":{"accessToken":")" + access + R"(","refreshToken":"refresh-of-u","user":{"id":")" + u +
             R"(","email":"ada@example.com","displayName":"Ada","emailVerified":true,"avatarVersion":3}}})");
  // The first sign-in needs the hidden applications.
  script("sorvane.v1.UserService/ListAppSettings", R"({"message":{}})");
  script("sorvane.v1.EncryptionService/GetMyDek", kGetMyDek);
  // Cut after the head, so the client cannot send it again.
  script(kSyncNotes, R"({"drop": {"status": 200, "body": "cut!", "send_bytes": 0}})");
  ASSERT_TRUE(service().script_sse("/sse/user/me", kUserStream));

  RunHome home;
  auto app = LiveSorvane::start(
      home, {{}, {{"SORVANE_API_ENDPOINT", service().base_url()}, {"LANGUAGE", "en"}, {"SORVANE_LOG", "info"}}, {}});
  ASSERT_TRUE(app);
  app->send(R"({"id":1,"window":"main","cmd":"auth_login","args":{"args":{"identifier":"ada@example.com","password":"pw-right-7"}}})");
  const auto signed_in = app->answer(1);
  ASSERT_TRUE(signed_in && signed_in->starts_with(R"({"id":1,"ok":)")) << signed_in.value_or("<none>");
  // The stream starts after the notes step: the session is assembled.
  ASSERT_TRUE(app->wait_line([](const std::string& l) { return l.find(R"("event":"user:connected")") != std::string::npos; }));
  // The first round reached the service (a generous wait: the machine may be loaded).
  const auto first = service().requests(kSyncNotes, 1, std::chrono::seconds(50));
  ASSERT_TRUE(first);
  const auto first_requests = json::parse(*first);
  ASSERT_TRUE(first_requests && !first_requests->find("requests")->as_array().empty()) << *first;

  // 1. Offline.
  app->send(R"({"id":2,"window":"main","cmd":"notes_upsert","args":)" + kNoteArgs + "}");
  const auto answer = app->answer(2);
  ASSERT_TRUE(answer);
  auto reply = json::parse(*answer);
  ASSERT_TRUE(reply && reply->find("ok")) << *answer;
  EXPECT_EQ(reply->find("ok")->find("dirty")->as_u64(), 1u);
  const std::string id(reply->find("ok")->find("id")->as_string());
  const stdfs::path db_file = home.local() / "com.sorvane.app" / "users" / u / "data.db";
  expect_sealed(db_file, id);

  // 2. The service is back, with a note from another device.
  const std::string other_id = "0190f6c2-0000-7000-8000-00000000abce";
  script(kSyncNotes, service_back(id, other_id, "from the tablet"));
  const auto changed =
      app->wait_line([](const std::string& l) { return l.find(R"("event":"notes:changed")") != std::string::npos; });
  EXPECT_EQ(changed, R"({"event":"notes:changed","window":null,"payload":null})");
  EXPECT_EQ(query_row<std::int64_t>(db_file, "SELECT local_dirty FROM notes_local WHERE id = ?1", id), 0);
  EXPECT_EQ(query_row<std::string>(db_file, "SELECT value FROM meta WHERE key = ?1", "notes_pull_revision"), "7");
  const auto listed = app->call(3, "notes_list", R"(,"window":"main","args":{})");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("title":")" + std::string(kTitle) + R"(")"), std::string::npos) << *listed;
  EXPECT_NE(listed->find(R"("id":")" + other_id + R"(","title":"from the tablet")"), std::string::npos) << *listed;
  expect_pushed_last(recorded(kSyncNotes), id);

  // Signed out, the session's notes and stream are gone.
  script("sorvane.v1.AuthService/Logout", R"({"message":{"ok":true}})");
  EXPECT_EQ(app->call(4, "auth_logout", R"(,"window":"main","args":{})"), R"({"id":4,"ok":null})");
  EXPECT_EQ(app->call(5, "notes_list", R"(,"window":"main","args":{})"),
            R"({"id":5,"err":{"code":"not_ready","message":"notes feature 未就绪（未登录或 Context 未注入）","reason":null}})");
  EXPECT_EQ(app->call(6, "user_sse_status", R"(,"window":"main","args":{})"), R"({"id":6,"ok":null})");
  // Every command of notes, the centre and the stream is bound in the binary.
  int id_of_call = 6;
  for (const char* command : {"notes_list", "notes_upsert", "notes_delete", "notes_set_active", "notes_force_sync",
                              "topics_list", "topics_upsert", "topics_delete", "notif_list", "notif_mark_read",
                              "notif_unread_count", "notif_mark_all_read", "user_sse_status", "user_sse_pause",
                              "user_sse_resume"}) {
    const auto answer = app->call(++id_of_call, command, R"(,"window":"main","args":{"args":{}})");
    ASSERT_TRUE(answer) << command;
    EXPECT_EQ(answer->find("not found"), std::string::npos) << *answer;
  }

  app->close_input();
  EXPECT_EQ(app->wait_exit(), 0);
  const std::vector<std::string> lines = app->lines();

  // 3. The stream's pushes, in the order they came, between the sign-in and
  // the sign-out.
  std::vector<std::string> expected = user_stream_lines();
  expected.insert(expected.begin(),
                  R"({"event":"auth:logged_in","window":null,"payload":{"user_id":")" + u + R"(","auth_epoch":1}})");
  expected.push_back(R"({"event":"auth:logged_out","window":null,"payload":{"reason":"explicit","auth_epoch":2}})");
  EXPECT_EQ(session_events(lines), expected);
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.find("notes:changed") != std::string::npos; }),
            1);

  // Nothing of the note, the token or the key on disk, in the log or on
  // standard error.
  std::string logs;
  for (const std::string& l : home.log_lines()) logs += l + "\n";
  EXPECT_NE(logs.find("notes.sync.failed"), std::string::npos);
  expect_nothing_leaked(db_file, home.app_data() / "vault.snap", logs + app->error_text(), access);
}

}  // namespace
}  // namespace sorvane::e2e
