#pragma once
// Test support of the user feature: an account database with its tables, a
// signed-in session with its lease and commit gate, the user context in its
// slot, the pages' events as they were emitted, and the service double with
// its UserService model.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "feature/focus/db/visibility/hidden_intervals.hpp"
#include "feature/user/commands/context.hpp"
#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "feature/user/preferences/mirror.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/test_util.hpp"
#include "kernel/json/text.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::user::testing {

inline constexpr std::string_view kUser = "0190f6c2-7f6e-7a1b-9c3d-4e5f60718293";
inline constexpr std::string_view kToken = "test-access-token";

// Every event as "name payload".
class RecordedEvents final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(event) + " " + json::to_text(payload));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The account database, its six tables and the hidden-interval mirror.
class AccountDb {
 public:
  explicit AccountDb(async::Runtime& rt)
      : rt_(rt), pool(rt.blocking(), db::PoolOptions{.open = {.path = dir_.file("data.db")}, .max_connections = 4}) {
    exec([](db::Connection& c) -> db::Result<void> {
      SORVANE_TRY(rows::install_local_user_tables(c));
      // The two tables of the focus catalog that the preferences use.
      SORVANE_TRY(c.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
      SORVANE_TRY(c.exec(
          "CREATE TABLE app_blacklist_intervals (bundle_id TEXT NOT NULL, hidden_from_ms INTEGER NOT NULL, "
          "hidden_until_ms INTEGER, PRIMARY KEY (bundle_id, hidden_from_ms), "
          "CHECK (hidden_until_ms IS NULL OR hidden_until_ms > hidden_from_ms))"));
      return {};
    });
  }

  // `f(connection)` on the pool, from the test's thread.
  template <class F>
  auto on(F f) {
    return async::run_test(rt_, [&]() { return on_db(pool, std::move(f)); });
  }
  template <class F>
  void exec(F f) {
    auto done = on(std::move(f));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  void sql(std::string text) {
    exec([text](db::Connection& c) { return c.execute(text); });
  }
  template <class... Ts>
  std::optional<db::RowOf<Ts...>> row(std::string query) {
    auto r = on([query](db::Connection& c) { return c.query_one<Ts...>(query); });
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : std::nullopt;
  }
  auto mirror() { return async::run_test(rt_, [&]() { return focus::db::load_hidden_interval_mirror(pool); }); }
  auto replace_mirror(std::vector<BlacklistInterval> list) {
    return async::run_test(rt_, [&]() { return focus::db::replace_hidden_intervals(pool, std::move(list)); });
  }

 private:
  async::Runtime& rt_;
  db::testing::TempDir dir_;

 public:
  db::Pool pool;
};

// A signed-in account against the service double.
class UserTest : public transport::testing::ServiceTest {
 protected:
  UserTest() {
    std::uint64_t t = registry.begin_session_transition();
    auto write = registry.begin_identity_write(t);
    EXPECT_TRUE(write);
    EXPECT_TRUE(registry.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    auto published = registry.publish_runtime_lease(app, write->auth_epoch, kUser);
    EXPECT_TRUE(published);
    lease.emplace(std::move(*published));
    transport = transport::new_http_auth_transport_unobserved(service().base_url(), transport::kConnectTimeout,
                                                              transport::kMainRequestTimeout);
    app.states().manage_shared<UserContextSlot>(slot);
    async::run_test(rt_, [&]() { return slot->publish(context()); });
  }

  UserContext context() {
    return {std::string(kUser), transport,
            []() -> Awaitable<std::expected<std::optional<std::string>, std::string>> { co_return std::string(kToken); },
            cache, lease->commit_gate, account.pool, mirror};
  }
  PreferencesSession session() { return {account.pool, cache, transport, lease->commit_gate, mirror}; }

  // The session ends: every gate of this lease refuses from now on.
  void sign_out() { registry.begin_session_transition(); }

  template <class F>
  auto run(F f) {
    return async::run_test(rt_, std::move(f));
  }

  // The UserService model of the double.
  void model(std::string_view control) {
    auto done = service().control_post("user_model", control);
    ASSERT_TRUE(done) << done.error();
  }
  json::Value model_state() {
    auto text = service().control_get("user_model");
    EXPECT_TRUE(text);
    auto v = json::parse(text.value_or("{}"));
    return v ? *v->find("state") : json::Value();
  }
  // Recorded requests of a UserService method.
  json::Array calls(std::string_view method, std::size_t min_count = 0) {
    return recorded("sorvane.v1.UserService/" + std::string(method), min_count);
  }

  RecordedEvents events;
  platform::Shell app{events, rt_.executor()};
  session::AuthLifecycleWord word;
  session::AuthSessionLeaseRegistry registry{word};
  std::optional<session::RuntimeLease> lease;
  AccountDb account{rt_};
  std::shared_ptr<PreferencesCache> cache = std::make_shared<PreferencesCache>();
  std::shared_ptr<UserContextSlot> slot = std::make_shared<UserContextSlot>();
  std::shared_ptr<HiddenIntervalMirror> mirror = sql_hidden_interval_mirror();
  std::shared_ptr<transport::HttpAuthTransport> transport;
};

}  // namespace sorvane::user::testing
