#pragma once

// Test support: a temporary "data.db" opened the way sign-in opens it, on
// a manual clock, with a side connection for seeding and inspecting rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "feature/focus/db/schema.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/fs/testing.hpp"

namespace sorvane::focus::db::testing {

class FocusDbFixture {
 public:
  FocusDbFixture() : clock_(std::make_shared<async::ManualClock>()) {}
  ~FocusDbFixture() {
    if (pool_) async::run_test(rt_, [&]() -> boost::asio::awaitable<int> {
        co_await pool_->close(std::chrono::seconds(5));
        co_return 0;
      });
  }

  std::string path() const { return dir_.file("data.db"); }
  async::Runtime& runtime() { return rt_; }
  const std::shared_ptr<async::ManualClock>& clock() const { return clock_; }

  // Opens and migrates; the pool stays open for the test.
  std::expected<void, FocusDbError> open() {
    auto opened = async::run_test(rt_, [&]() -> boost::asio::awaitable<std::expected<sorvane::db::Pool, FocusDbError>> {
      co_return co_await open_focus_db(rt_.blocking(), path(), clock_);
    });
    if (!opened) return std::unexpected(opened.error());
    pool_.emplace(std::move(*opened));
    return {};
  }
  const sorvane::db::Pool& pool() const { return *pool_; }

  // Statements on a side connection of their own, on the test thread.
  void exec(std::string_view sql) {
    auto done = side().run_blocking([&](sorvane::db::Connection& c) { return c.execute(sql); });
    if (!done) throw std::runtime_error(done.error().to_string());
  }
  template <class... Args>
  std::int64_t run(std::string_view sql, const Args&... args) {
    auto done = side().run_blocking([&](sorvane::db::Connection& c) { return c.exec(sql, args...); });
    if (!done) throw std::runtime_error(done.error().to_string());
    return *done;
  }
  template <class... Ts, class... Args>
  auto all(std::string_view sql, const Args&... args) {
    auto rows = side().run_blocking([&](sorvane::db::Connection& c) { return c.query_all<Ts...>(sql, args...); });
    if (!rows) throw std::runtime_error(rows.error().to_string());
    return *rows;
  }
  template <class T, class... Args>
  std::optional<T> one(std::string_view sql, const Args&... args) {
    auto row = side().run_blocking([&](sorvane::db::Connection& c) { return c.query_one<T>(sql, args...); });
    if (!row) throw std::runtime_error(row.error().to_string());
    return *row;
  }

  // One usage row of `device` (with its app_meta row), started and ended at
  // the given UTC texts.
  void add_usage(std::string_view id, std::string_view device, std::string_view bundle, std::string_view started,
                 std::string_view ended, int local_dirty = 1) {
    run("INSERT OR IGNORE INTO app_meta (bundle_id, display_name, created_at) VALUES (?1, ?1, ?2)", bundle, started);
    run("INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, duration_seconds, "
        "window_title_ciphertext, window_title_nonce, document_name_ciphertext, document_name_nonce, dek_version, "
        "local_dirty, created_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, 0, x'00', x'00', x'00', x'00', 1, ?6, ?4)",
        id, device, bundle, started, ended, local_dirty);
  }

 private:
  sorvane::db::Connection& side() {
    if (!side_) {
      auto c = sorvane::db::Connection::open({.path = path(), .foreign_keys = true});
      if (!c) throw std::runtime_error(c.error().to_string());
      side_ = std::move(*c);
    }
    return *side_;
  }

  fs::testing::TempDir dir_;
  async::Runtime rt_;
  std::shared_ptr<async::ManualClock> clock_;
  std::optional<sorvane::db::Pool> pool_;
  std::unique_ptr<sorvane::db::Connection> side_;
};

}  // namespace sorvane::focus::db::testing
