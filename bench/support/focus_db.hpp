#pragma once
// A focus account database for a benchmark: the migrated file behind a
// pool, as the commands read it, and one connection of its own that fills
// it and puts it back between rounds.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "../support/bench_folder.hpp"
#include "feature/focus/db/schema.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"

namespace sorvane::bench {

struct FocusBenchDb {
  std::unique_ptr<RemovedAtExit> folder;  // goes last
  std::string file;
  db::Pool pool;
  std::unique_ptr<db::Connection> side;

  // Closes the pool; the side connection goes with the object.
  void close(async::Runtime& rt) {
    async::run_test(rt, [this]() -> boost::asio::awaitable<int> {
      co_await pool.close(std::chrono::seconds(5));
      co_return 0;
    });
    side.reset();
  }
};

// "data.db" in a new bench folder named after `prefix`; the error text when
// the folder cannot be made or the file opened and migrated.
inline std::expected<FocusBenchDb, std::string> open_focus_bench_db(async::Runtime& rt, std::string_view prefix) {
  const auto dir = make_bench_folder(prefix);
  if (dir.empty()) return std::unexpected("no folder for the database");
  auto folder = std::make_unique<RemovedAtExit>(dir);
  const std::string file = (dir / "data.db").string();
  auto opened = async::run_test(rt, [&]() -> boost::asio::awaitable<std::expected<db::Pool, focus::FocusDbError>> {
    co_return co_await focus::db::open_focus_db(rt.blocking(), file);
  });
  if (!opened) return std::unexpected(opened.error().display());
  auto side = db::Connection::open({.path = file, .foreign_keys = true});
  if (!side) return std::unexpected(side.error().to_string());
  return FocusBenchDb{std::move(folder), file, std::move(*opened), std::move(*side)};
}

}  // namespace sorvane::bench
