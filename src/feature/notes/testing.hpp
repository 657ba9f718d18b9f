#pragma once
// Test support: a signed-in account's notes context over a temporary
// database, a vault holding the account's key of version 1, a manual clock,
// and helpers that write and read rows behind the commands' back.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/notes/commands.hpp"
#include "feature/notes/context.hpp"
#include "feature/notes/store.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/db/test_util.hpp"
#include "kernel/sync/signals.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::notes::testing {

inline const ids::Uuid kAccount = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();

inline vault::KeyBytes key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return vault::KeyBytes(bytes);
}

// Seals `plaintext` as another device of the account would.
inline focus::EncryptedPayload seal(std::string_view plaintext, std::string_view label, std::int32_t version = 1,
                                    std::uint8_t fill = 1) {
  auto blob = focus::seal_field_plaintext(plaintext, key_of(fill), version, kAccount, label, vault::os_random_source());
  if (!blob) throw std::runtime_error("sealing failed");
  return {blob->ciphertext, blob->nonce, blob->dek_version};
}

// Over any test base (the service double's, for tests that call it).
template <class Base = ::testing::Test>
class NotesFixtureOn : public Base {
 protected:
  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  // `key_service`: where keys this machine lacks are fetched; by default a
  // port nothing listens on.
  void SetUp() override {
    Base::SetUp();
    start("http://127.0.0.1:9");
  }

  void start(std::string_view key_service) {
    transport_ = transport::new_http_auth_transport_unobserved(key_service, std::chrono::seconds(2),
                                                               std::chrono::seconds(5));
    ASSERT_TRUE(vault_.store()->vault_store_dek(kAccount, 1, key_of(1)));
    km_ = std::make_shared<encryption::KeyManager>(transport_, vault_.store(), kAccount, rt_.blocking());
    ASSERT_TRUE(run([&] { return km_->on_login_offline(); }));
    keys_ = std::make_shared<focus::EncryptionAdapter>(km_, kAccount);
    ASSERT_TRUE(run([&] { return migrate_notes_schema(pool_); }));
    run([&]() -> boost::asio::awaitable<void> {
      co_await slot_->publish(NotesContextGeneric{{pool_, keys_}, signals_, clock_, std::make_shared<NoteIds>(clock_)});
    });
  }

  // A command's result, by its body.
  template <class F>
  auto call(F f) {
    return run(std::move(f));
  }

  // One statement of the test's own.
  template <class... Args>
  void sql(const std::string& statement, const Args&... args) {
    auto done = conn_->run_blocking([&](db::Connection& c) { return c.exec(statement, args...); });
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // A row as another device or an earlier build left it.
  void put_row(NotesTable t, std::string_view id, std::int64_t edited, std::optional<focus::EncryptedPayload> p,
               std::int64_t revision = 0, std::int64_t dirty = 1) {
    sql("INSERT INTO " + std::string(table_name(t)) +
            " (id, revision, edited_at_ms, deleted, payload_ciphertext, payload_nonce, dek_version, local_dirty) "
            "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?7)",
        id, revision, edited, p ? std::optional(p->ciphertext) : std::nullopt,
        p ? std::optional(p->nonce) : std::nullopt, p ? std::optional(p->dek_version) : std::nullopt, dirty);
  }

  std::optional<SyncRow> row(NotesTable t, std::string_view id) {
    auto r = run([&] { return fetch_row(pool_, t, id); });
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  std::string file_bytes(std::string_view name) {
    std::ifstream in(dir_.file(std::string(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wall_now().time_since_epoch()).count();
  }

  async::Runtime rt_{{.workers = 2}};
  db::testing::TempDir dir_;
  token::testing::TempVault vault_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  db::Pool pool_{rt_.blocking(), db::PoolOptions{.open = {.path = dir_.file("data.db")}, .max_connections = 2}};
  std::unique_ptr<db::Connection> conn_ = db::Connection::open({.path = dir_.file("data.db")}).value();
  std::shared_ptr<transport::HttpAuthTransport> transport_;
  std::shared_ptr<encryption::KeyManager> km_;
  std::shared_ptr<focus::EncryptionAdapter> keys_;
  std::shared_ptr<sync::SyncSignals> signals_ = sync::new_sync_signals();
  std::shared_ptr<NotesStateSlot> slot_ = std::make_shared<NotesStateSlot>();
  std::shared_ptr<NotesActiveFlag> flag_ = std::make_shared<NotesActiveFlag>();
};

using NotesFixture = NotesFixtureOn<>;

}  // namespace sorvane::notes::testing
