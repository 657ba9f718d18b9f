#pragma once
// Test support: a signed-in account's toolbox over a real database in a
// temporary folder, a real key manager over a temporary vault, a shell that
// records what reaches the pages, a manual wall clock, and the calendar's
// tables with a calendar over them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/toolbox/commands/commands.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/db/schema.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/test_util.hpp"
#include "kernel/json/text.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/token/test_support.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox::testing {

inline constexpr std::string_view kUser = "0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
inline const ids::Uuid kUserId = ids::Uuid::parse(kUser).value();

// Every event as "name payload", payload text as the core wrote it.
class PageEvents final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    add(event, json::to_text(payload));
  }
  void emit_text(std::string_view event, std::optional<std::string_view>, std::string_view payload) override {
    add(event, std::string(payload));
  }
  std::vector<std::string> of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_) {
      if (e == name) out.push_back(p);
    }
    return out;
  }
  std::size_t count(std::string_view name) const { return of(name).size(); }
  // Blocks the test thread until `n` events of `name` have come.
  bool wait_for(std::string_view name, std::size_t n) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t k = 0;
      for (const auto& e : events_) k += e.first == name;
      return k >= n;
    });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void add(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// The calendar's tables that the toolbox touches, as the calendar schema
// creates them.
inline constexpr std::string_view kCalendarTables = R"sql(
CREATE TABLE IF NOT EXISTS calendar_items_local (id TEXT PRIMARY KEY, revision INTEGER NOT NULL DEFAULT 0,
  base_revision INTEGER NOT NULL DEFAULT 0, parent_id TEXT NOT NULL DEFAULT '', secondary_id TEXT NOT NULL DEFAULT '',
  parent_base_revision INTEGER NOT NULL DEFAULT 0, mutation_id TEXT NOT NULL, edited_at_ms INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0, payload_ciphertext BLOB, payload_nonce BLOB, dek_version INTEGER,
  local_dirty INTEGER NOT NULL DEFAULT 1, reject_reason TEXT);
CREATE TABLE IF NOT EXISTS calendar_focus_links_local (id TEXT PRIMARY KEY, revision INTEGER NOT NULL DEFAULT 0,
  base_revision INTEGER NOT NULL DEFAULT 0, parent_id TEXT NOT NULL DEFAULT '', secondary_id TEXT NOT NULL DEFAULT '',
  parent_base_revision INTEGER NOT NULL DEFAULT 0, mutation_id TEXT NOT NULL, edited_at_ms INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0, payload_ciphertext BLOB, payload_nonce BLOB, dek_version INTEGER,
  local_dirty INTEGER NOT NULL DEFAULT 1, reject_reason TEXT);
CREATE UNIQUE INDEX IF NOT EXISTS idx_calendar_focus_links_one_owner ON calendar_focus_links_local (secondary_id)
  WHERE deleted = 0;
CREATE TABLE IF NOT EXISTS calendar_pending_focus_origins (focus_session_id TEXT PRIMARY KEY,
  focus_link_id TEXT NOT NULL UNIQUE, work_block_id TEXT NOT NULL, mutation_id TEXT NOT NULL,
  edited_at_ms INTEGER NOT NULL, payload_ciphertext BLOB NOT NULL, payload_nonce BLOB NOT NULL,
  dek_version INTEGER NOT NULL);
)sql";

// {"kind","status","recurrence_rule"}: the item fields the start reads.
struct ItemJson {
  std::string kind;
  std::string status;
  std::optional<std::string> recurrence_rule;
};
constexpr auto json_form(json::Tag<ItemJson>) {
  return json::record<ItemJson>("ItemPayload", json::field<&ItemJson::kind>("kind"),
                                json::field<&ItemJson::status>("status"),
                                json::field<&ItemJson::recurrence_rule>("recurrence_rule"));
}

// The calendar over its real tables, with a context and a runtime the test
// controls.
class FakeCalendar final : public CalendarPort {
 public:
  std::optional<CalendarContextView> context;
  std::optional<CalendarRuntimeView> published_runtime;
  int changes_raised = 0;

  boost::asio::awaitable<std::optional<CalendarContextView>> read_context() override { co_return context; }
  boost::asio::awaitable<std::optional<CalendarRuntimeView>> runtime() override { co_return published_runtime; }
  boost::asio::awaitable<std::expected<std::optional<ItemPayload>, cmd_ctx::CmdError>> decode_item_payload(
      const CalendarContextView& ctx, encryption::AccessToken token, const CalendarRecordRow& row) override {
    if (!row.payload_ciphertext || !row.payload_nonce || !row.dek_version) co_return std::nullopt;
    auto plain = co_await ctx.cipher->decrypt_field(*row.payload_ciphertext, *row.payload_nonce,
                                                    encryption::calendar_payload_label("calendar_items_local", row.id),
                                                    token, *row.dek_version);
    if (!plain) co_return std::unexpected(focus::cmd_error_encryption(plain.error()));
    auto item = json::decode<ItemJson>(*plain);
    if (!item) co_return std::unexpected(cmd_ctx::cmd_error_internal("日程解析失败"));
    co_return ItemPayload{item->kind, item->status, item->recurrence_rule};
  }
};

class ToolboxTest : public ::testing::Test {
 public:
  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  ToolboxTest() {
    shell_.windows().create("main", false);
    const std::string path = dir_.file("data.db");
    pool_.emplace(rt_.blocking(), db::PoolOptions{.open = {.path = path}, .max_connections = 4});
    EXPECT_TRUE(run([&] { return run_toolbox_schema(*pool_); }));
    EXPECT_TRUE(exec_script(kCalendarTables));
    EXPECT_TRUE(vault_.store()->vault_store_dek(kUserId, 1, key_of(0x42)));
    EXPECT_TRUE(run([&] { return km_->on_login_offline(); }));
    lease_ = signed_in();
    publish();
    calendar_->context = CalendarContextView{kUserId, *pool_, cipher_, [gate = lease_->commit_gate] { return gate.is_current(); },
                                             nullptr};
    ports_->update([&](ToolboxPortSet& p) { p.calendar = calendar_; });
    shell_.states().manage_shared(ports_);
  }
  ~ToolboxTest() override { rt_.shutdown(); }

  static vault::KeyBytes key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(fill);
    return vault::KeyBytes(bytes);
  }

  db::Result<void> exec_script(std::string_view sql) {
    return run([&]() -> boost::asio::awaitable<db::Result<void>> {
      auto conn = co_await pool_->acquire();
      if (!conn) co_return std::unexpected(conn.error());
      co_return co_await conn->run([&](db::Connection& c) { return c.execute(sql); });
    });
  }
  template <class... Ts, class... Args>
  std::vector<db::RowOf<Ts...>> query(std::string_view sql, const Args&... args) {
    auto rows = run([&]() -> boost::asio::awaitable<db::Result<std::vector<db::RowOf<Ts...>>>> {
      auto conn = co_await pool_->acquire();
      if (!conn) co_return std::unexpected(conn.error());
      co_return co_await conn->run([&](db::Connection& c) { return c.query_all<Ts...>(sql, args...); });
    });
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? *rows : std::vector<db::RowOf<Ts...>>{};
  }

  session::RuntimeLease signed_in() {
    auto write = registry_.begin_identity_write(std::nullopt);
    EXPECT_TRUE(write);
    EXPECT_TRUE(registry_.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    auto lease = registry_.publish_runtime_lease(shell_, write->auth_epoch, kUser);
    EXPECT_TRUE(lease);
    return *lease;
  }
  void sign_out() { registry_.begin_session_transition(); }

  ToolboxContextGeneric context() const {
    return ToolboxContextGeneric{.user_id = kUserId,
                                 .gate = lease_->commit_gate,
                                 .engine = engine_,
                                 .sync = signals_,
                                 .pool = *pool_,
                                 .cipher = cipher_,
                                 .clock = clock_,
                                 .instance_id = ids::new_uuid_v7()};
  }
  void publish() {
    run([&]() -> boost::asio::awaitable<void> {
      auto guard = co_await slot_->write();
      *guard = context();
    });
  }

  // Captured lines with this message.
  std::size_t logged(std::string_view message) const {
    const std::string key = "\"message\":\"" + std::string(message) + "\"";
    std::size_t n = 0;
    for (const std::string& line : capture_.lines()) n += line.find(key) != std::string::npos;
    return n;
  }

  std::int64_t now() const { return unix_ms(*clock_); }
  void set_now(std::int64_t ms) {
    clock_->set_wall_time(async::Clock::WallTime(std::chrono::milliseconds(ms)));
  }
  EngineCore core() { return engine_->with_core([](EngineCore& c) { return c; }); }

  // A sealed payload as the toolbox stores it.
  SealedColumns seal(std::string_view plaintext, std::string_view label) {
    auto sealed = run([&] { return cipher_->encrypt_field(plaintext, label); });
    EXPECT_TRUE(sealed);
    return SealedColumns{sealed->ciphertext, sealed->nonce, sealed->dek_version};
  }
  std::string open(const SyncRow& row, std::string_view label) {
    auto plain = run([&] {
      return cipher_->decrypt_field(*row.payload_ciphertext, *row.payload_nonce, label, std::nullopt, *row.dek_version);
    });
    EXPECT_TRUE(plain);
    return plain ? *plain : std::string();
  }
  std::optional<SyncRow> row(ToolboxKind kind, std::string_view id) {
    auto r = run([&] { return get_toolbox_row(*pool_, kind, id); });
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  // A calendar item sealed under its own label.
  void put_item(std::string_view id, std::string_view json, bool deleted = false) {
    const SealedColumns s = seal(json, encryption::calendar_payload_label("calendar_items_local", id));
    run([&]() -> boost::asio::awaitable<db::Result<std::int64_t>> {
      auto conn = co_await pool_->acquire();
      co_return co_await conn->run([&](db::Connection& c) {
        return c.exec("INSERT INTO calendar_items_local (id, mutation_id, edited_at_ms, deleted, payload_ciphertext, "
                      "payload_nonce, dek_version) VALUES (?1, 'm', 1, ?2, ?3, ?4, ?5)",
                      std::string(id), deleted ? 1 : 0, s.ciphertext, s.nonce, std::int64_t{s.dek_version});
      });
    });
  }

  async::Runtime rt_{{.workers = 2}};
  db::testing::TempDir dir_;
  std::optional<db::Pool> pool_;
  token::testing::TempVault vault_;
  std::shared_ptr<encryption::KeyManager> km_ = std::make_shared<encryption::KeyManager>(
      transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", transport::kConnectTimeout,
                                                    transport::kMainRequestTimeout),
      vault_.store(), kUserId, rt_.blocking());
  std::shared_ptr<focus::EncryptionAdapter> cipher_ = std::make_shared<focus::EncryptionAdapter>(km_, kUserId);
  PageEvents events_;
  platform::Shell shell_{events_, rt_.executor()};
  session::AuthSessionLeaseRegistry registry_{session::AuthLifecycleWord{}};
  std::optional<session::RuntimeLease> lease_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::shared_ptr<ToolboxEngine> engine_ = std::make_shared<ToolboxEngine>(engine_core_from_config(TimerConfig{}));
  std::shared_ptr<sync::SyncSignals> signals_ = sync::new_sync_signals();
  Slot slot_ = std::make_shared<ToolboxStateSlot>();
  std::shared_ptr<ToolboxPorts> ports_ = std::make_shared<ToolboxPorts>();
  std::shared_ptr<FakeCalendar> calendar_ = std::make_shared<FakeCalendar>();
  logging::LogCapture capture_;
};

}  // namespace sorvane::toolbox::testing
