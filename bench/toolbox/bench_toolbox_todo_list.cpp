// "toolbox_todo_list" of 500 sealed todos, from the command's body (the
// frame, the rows read through the pool, each payload opened through the
// data-key adapter and decoded, the list sorted), against bare calls on the
// same file in the same run: sqlite3 with a prepared statement, OpenSSL's
// ChaCha20-Poly1305 with the key at hand, the kernel's JSON parser, the same
// sort. Runs alternate; the line prints our time over the bare calls' time
// (median of the per-pair ratios). Target: at least 0.6 times their speed,
// a ratio of at most 1.67.
//
// The files live in SORVANE_BENCH_DIR, else /dev/shm when it exists, else the
// temporary directory.

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/bench_folder.hpp"
#include "app/mod/lease_registry.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/db/schema.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/value.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/sync/signals.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/shell/shell.hpp"
#include "../support/stats.hpp"

namespace {

using namespace sorvane;
using Clock = std::chrono::steady_clock;

constexpr int kTodos = 500;
constexpr int kPairs = 9;
constexpr double kTarget = 1.0 / 0.6;
constexpr std::string_view kUser = "0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr std::uint8_t kKeyFill = 0x42;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_toolbox_todo_list cannot run: %s\n", what.c_str());
  std::exit(1);
}

class NoPages final : public platform::EventSink {
 public:
  void emit(std::string_view, std::optional<std::string_view>, const json::Value&) override {}
};

// --- the bare calls --------------------------------------------------------

struct BareTodo {
  std::string id;
  std::string title;
  std::string sort_key;
  bool is_completed = false;
};

std::vector<BareTodo> bare_list(sqlite3_stmt* select, EVP_CIPHER_CTX* ctx, const std::string& aad) {
  const std::string key(32, static_cast<char>(kKeyFill));
  auto u = [](const void* p) { return static_cast<const unsigned char*>(p); };
  std::vector<BareTodo> out;
  std::string plain;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto* sealed = sqlite3_column_blob(select, 1);
    const int n = sqlite3_column_bytes(select, 1) - 16;
    const auto* nonce = sqlite3_column_blob(select, 2);
    if (n < 0 || sqlite3_column_bytes(select, 2) != 12) fail("a row without a seal");
    plain.resize(static_cast<std::size_t>(n));
    int len = 0, fin = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, u(key.data()), u(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, u(aad.data()), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, u(sealed), n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(u(sealed) + n)) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    if (!ok) fail("a bare open failed");
    auto value = json::parse(plain);
    if (!value) fail("a bare parse failed");
    BareTodo t;
    t.id = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    t.title = std::string(value->find("title")->as_string());
    t.sort_key = std::string(value->find("sort_key")->as_string());
    t.is_completed = value->find("is_completed")->as_bool();
    out.push_back(std::move(t));
  }
  sqlite3_reset(select);
  std::ranges::sort(out, [](const BareTodo& a, const BareTodo& b) {
    return std::tie(a.sort_key, a.id) < std::tie(b.sort_key, b.id);
  });
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using ::sorvane::bench::median;

}  // namespace

int main() {
  const std::filesystem::path folder = bench::make_bench_folder("bench-toolbox-todos");
  if (folder.empty()) fail("no folder for the files");
  const ids::Uuid user = *ids::Uuid::parse(kUser);
  const std::string user_text(kUser);
  {
    async::Runtime rt{{.workers = 2}};
    auto run = [&](auto f) { return async::run_test(rt, std::move(f)); };

    // A signed-in account: its key in the vault, the adapter over it, the
    // account database with the toolbox's tables, a current session.
    vault::CredentialKeyStore keys(std::make_shared<platform::MemoryCredentialStore>());
    auto vault = vault::load_vault(folder / "vault.snap", keys);
    std::array<std::uint8_t, 32> key{};
    key.fill(kKeyFill);
    if (!vault->vault_store_dek(user, 1, vault::KeyBytes(key))) fail("the key does not go into the vault");
    auto km = std::make_shared<encryption::KeyManager>(
        transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", std::chrono::seconds(1),
                                                      std::chrono::seconds(1)),
        vault, user, rt.blocking());
    if (!run([&] { return km->on_login_offline(); })) fail("no active key");
    db::Pool pool(rt.blocking(), db::PoolOptions{.open = {.path = (folder / "data.db").string()}, .max_connections = 4});
    if (!run([&] { return toolbox::run_toolbox_schema(pool); })) fail("the schema");
    NoPages pages;
    platform::Shell shell(pages, rt.executor());
    session::AuthSessionLeaseRegistry leases{session::AuthLifecycleWord{}};
    auto write = leases.begin_identity_write(std::nullopt);
    if (!write || !leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch)) {
      fail("no session");
    }
    auto lease = leases.publish_runtime_lease(shell, write->auth_epoch, kUser);
    if (!lease) fail("no lease");
    auto slot = std::make_shared<toolbox::ToolboxStateSlot>();
    run([&]() -> boost::asio::awaitable<void> {
      auto guard = co_await slot->write();
      *guard = toolbox::ToolboxContextGeneric{
          .user_id = user,
          .gate = lease->commit_gate,
          .engine = std::make_shared<toolbox::ToolboxEngine>(toolbox::engine_core_from_config(toolbox::TimerConfig{})),
          .sync = sync::new_sync_signals(),
          .pool = pool,
          .cipher = std::make_shared<focus::EncryptionAdapter>(km, user),
          .clock = std::make_shared<async::SystemClock>(),
          .instance_id = ids::new_uuid_v7()};
    });
    for (int i = 0; i < kTodos; ++i) {
      auto added = run([&] {
        return toolbox::toolbox_todo_upsert(slot, nullptr, user_text,
                                            {std::nullopt, "Todo " + std::to_string(i) + ": call the printer shop"});
      });
      if (!added) fail("a todo was not added: " + added.error().message);
    }

    sqlite3* db = nullptr;
    if (sqlite3_open_v2((folder / "data.db").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      fail("bare open");
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v3(db,
                           "SELECT id, payload_ciphertext, payload_nonce FROM toolbox_todos_local WHERE deleted = 0 "
                           "ORDER BY id",
                           -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr) != SQLITE_OK) {
      fail(sqlite3_errmsg(db));
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string aad = "sorvane:v1";
    aad.append(reinterpret_cast<const char*>(user.bytes().data()), user.bytes().size());
    aad.append(encryption::kToolboxTodoPayloadLabel);

    // Both sides give the same list: checked once before timing.
    auto ours = run([&] { return toolbox::toolbox_todo_list(slot, nullptr, user_text); });
    if (!ours) fail("the command failed: " + ours.error().message);
    const auto bare = bare_list(select, ctx, aad);
    if (ours->size() != static_cast<std::size_t>(kTodos) || bare.size() != ours->size()) fail("lists of other lengths");
    for (std::size_t i = 0; i < bare.size(); ++i) {
      if ((*ours)[i].id != bare[i].id || (*ours)[i].title != bare[i].title) fail("the lists differ");
    }

    std::vector<double> ratios, ours_ms, bare_ms;
    for (int p = 0; p < kPairs; ++p) {
      auto t = Clock::now();
      auto listed = run([&] { return toolbox::toolbox_todo_list(slot, nullptr, user_text); });
      const double a = seconds_since(t);
      if (!listed || listed->size() != bare.size()) fail("a timed list failed");
      t = Clock::now();
      const auto again = bare_list(select, ctx, aad);
      const double b = seconds_since(t);
      if (again.size() != bare.size()) fail("a timed bare list failed");
      ratios.push_back(a / b);
      ours_ms.push_back(a * 1e3);
      bare_ms.push_back(b * 1e3);
    }
    EVP_CIPHER_CTX_free(ctx);
    sqlite3_finalize(select);
    sqlite3_close(db);
    const double ratio = median(ratios);
    std::printf("toolbox_todo_list 500  ours/bare = %.2f  (ours %.2f ms, bare %.2f ms, medians of %d pairs)\n", ratio,
                median(ours_ms), median(bare_ms), kPairs);
    std::printf("toolbox_todo_list 500  target ours/bare <= %.2f: %s\n", kTarget, ratio <= kTarget ? "met" : "MISSED");
    rt.shutdown();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
