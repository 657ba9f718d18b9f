#pragma once

// One SQLite connection.
//
// A connection has no thread of its own: it is used in jobs, one at a time,
// by whichever thread runs the job (a blocking thread of the runtime, through
// `db::run` in pool.hpp, or the caller of `run_blocking`). Everything marked
// "inside a job" below must be called by the thread holding the current job;
// outside one it fails with a misuse error. Statements, transactions and
// savepoints are created and dropped inside a job; they must not outlive it.
//
// A job can be interrupted from any thread (`interrupt()`, or the stop token
// it was begun with): the running statement stops with SQLITE_INTERRUPT, a
// wait for another connection's lock ends at once, and every later statement
// of the job fails without running, except the rollbacks that clean up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "kernel/db/error.hpp"
#include "kernel/result/try.hpp"
#include "kernel/db/row.hpp"
#include "kernel/db/statement.hpp"

struct sqlite3;

namespace sorvane::db {

class Transaction;
class Savepoint;

struct OpenOptions {
  std::string path;  // file name or "file:" URI
  bool foreign_keys = false;
  // How long a statement waits for another connection's lock.
  std::chrono::milliseconds busy_timeout{5000};
  std::size_t statement_cache_capacity = 64;
};

enum class TxMode {
  deferred,   // BEGIN: takes locks as statements need them
  immediate,  // BEGIN IMMEDIATE: takes the write lock now, so writers queue
};

struct CacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::size_t size = 0;
};

class Connection {
 public:
  class Job;

  // Opens the database on the calling thread, which blocks until it is
  // open. From a task use `db::open` (pool.hpp).
  static Result<std::unique_ptr<Connection>> open(const OpenOptions& options);

  // A connection not opened yet; `open_file` (inside a job) opens it.
  static std::unique_ptr<Connection> create(OpenOptions options);

  // Closes the database, which may write (a WAL checkpoint): destroy a
  // connection off the runtime's workers.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Makes the calling thread the connection's user until the job ends,
  // waiting while another thread holds a job. A job begun while the calling
  // thread already holds one joins it. A stop requested on `stop`
  // interrupts the job.
  Job begin_job(std::stop_token stop = {});

  // Runs `f(*this)` as one job on the calling thread. Meant for tools and
  // tests; tasks use `db::run`.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F&, Connection&>;

  // Interrupts the current job (see the top of this file). Any thread.
  void interrupt();

  // Whether the calling thread holds the current job.
  bool in_job() const { return holder_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  const std::string& path() const { return options_.path; }

  // --- inside a job only ---

  // Opens the file and applies the connection defaults.
  Result<void> open_file();

  // Runs every statement of `sql` in order, without parameters; rows are
  // discarded. Stops at the first failure.
  Result<void> execute(std::string_view sql);

  // One statement, from the cache when it was prepared before.
  Result<Statement> prepare(std::string_view sql);

  // One statement with its parameters bound in order; gives the number of
  // rows changed.
  template <class... Args>
  Result<std::int64_t> exec(std::string_view sql, const Args&... args);
  template <class... Ts, class... Args>
  Result<std::optional<RowOf<Ts...>>> query_one(std::string_view sql, const Args&... args);
  template <class... Ts, class... Args>
  Result<std::vector<RowOf<Ts...>>> query_all(std::string_view sql, const Args&... args);

  // See transaction.hpp.
  Result<Transaction> begin(TxMode mode = TxMode::deferred);
  Result<Savepoint> savepoint();

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  bool is_open() const { return db_ != nullptr; }
  CacheStats statement_cache_stats() const;
  // The engine's handle, for what this layer does not wrap.
  sqlite3* native_handle() const { return db_; }

  // Finalizes every statement and closes the database; later calls fail
  // with a closed error. The destructor does this too.
  void close();

  // After a holder is done with the connection: rolls back a transaction
  // it left open, so the next holder starts clean.
  void reset_after_use();

  // Not inside a job: whether the last holder left a transaction open.
  bool left_in_transaction();

 private:
  friend class Statement;
  friend class Transaction;
  friend class Savepoint;
  struct Cache;

  explicit Connection(OpenOptions options);
  std::optional<Error> check_usable() const;
  // Whether statements must fail now because the job was interrupted.
  bool refusing() const { return interrupted_.load(std::memory_order_acquire) && !unwinding_; }
  Error last_error(int result, std::string_view sql) const;
  Result<void> run_simple(std::string_view sql);  // cached, no parameters
  // ROLLBACK and friends, which run even in an interrupted job.
  Result<void> unwind(std::string_view sql);
  void release_statement(sqlite3_stmt* stmt, detail::CacheEntry* entry);
  // Waits up to `delay` for the lock to clear; false once interrupted.
  bool pause(std::chrono::milliseconds delay);
  static int on_busy(void* self, int count);
  static int on_progress(void* self);

  OpenOptions options_;
  // Written only inside a job, under handle_mutex_, so that interrupt() can
  // read it from another thread.
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::uint64_t savepoint_counter_ = 0;
  bool unwinding_ = false;
  std::chrono::steady_clock::time_point busy_since_;

  std::mutex job_mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<bool> interrupted_{false};
  std::mutex handle_mutex_;
  std::mutex pause_mutex_;
  std::condition_variable pause_wake_;
};

class [[nodiscard]] Connection::Job {
 public:
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

 private:
  friend class Connection;
  Job(Connection& conn, std::stop_token stop);

  struct Interrupt {
    Connection* conn;
    void operator()() const noexcept { conn->interrupt(); }
  };

  Connection& conn_;
  std::unique_lock<std::mutex> lock_;  // empty for a job joined by its holder
  std::optional<std::stop_callback<Interrupt>> on_stop_;
};

// ---------------------------------------------------------------------------
// Templates.

template <class... Args>
Result<std::int64_t> Connection::exec(std::string_view sql, const Args&... args) {
  auto stmt = SORVANE_TRY(prepare(sql));
  stmt.bind_all(args...);
  return stmt.exec();
}

template <class... Ts, class... Args>
Result<std::optional<RowOf<Ts...>>> Connection::query_one(std::string_view sql, const Args&... args) {
  auto stmt = SORVANE_TRY(prepare(sql));
  stmt.bind_all(args...);
  return stmt.template query_one<Ts...>();
}

template <class... Ts, class... Args>
Result<std::vector<RowOf<Ts...>>> Connection::query_all(std::string_view sql, const Args&... args) {
  auto stmt = SORVANE_TRY(prepare(sql));
  stmt.bind_all(args...);
  return stmt.template query_all<Ts...>();
}

template <class F>
auto Connection::run_blocking(F&& f) -> std::invoke_result_t<F&, Connection&> {
  auto job = begin_job();
  return f(*this);
}

}  // namespace sorvane::db
