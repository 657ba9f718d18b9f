#pragma once

// One SQLite connection and the thread that runs all of its statements.
//
// Everything here except `post`, `run_blocking` and the destructor must be
// called on the connection's own thread, that is inside a closure handed to
// `run_blocking`, `db::run` (pool.hpp) or a pool. Statements, transactions and
// savepoints are created and dropped inside that closure; they must not
// outlive it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace sorvane::db {

using Blob = std::vector<std::uint8_t>;

struct OpenOptions {
  std::string path;  // file name or "file:" URI
  bool foreign_keys = false;
  std::chrono::milliseconds busy_timeout{5000};
  std::size_t statement_cache_capacity = 64;
};

enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

enum class TxMode {
  deferred,   // BEGIN: takes locks as statements need them
  immediate,  // BEGIN IMMEDIATE: takes the write lock now, so writers queue
};

struct CacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::size_t size = 0;
};

class Connection;
class Statement;

namespace detail {

struct CacheEntry;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool dependent_false = false;

template <class... Ts>
struct row_type {
  using type = std::tuple<Ts...>;
};
template <class T>
struct row_type<T> {
  using type = T;
};

// Each reads a column of the current row into `out`, or gives the error.
std::optional<Error> read_column(sqlite3_stmt* stmt, int col, std::int64_t& out);
std::optional<Error> read_column(sqlite3_stmt* stmt, int col, double& out);
std::optional<Error> read_column(sqlite3_stmt* stmt, int col, std::string& out);
std::optional<Error> read_column(sqlite3_stmt* stmt, int col, Blob& out);
Result<bool> column_is_null(sqlite3_stmt* stmt, int col);
Error column_range_error(sqlite3_stmt* stmt, int col, std::string_view type);

}  // namespace detail

// One row or a single-column value: `read<std::int64_t>` gives an int64,
// `read<std::int64_t, std::string>` a tuple.
template <class... Ts>
using RowOf = typename detail::row_type<Ts...>::type;

// The current row of a statement. Columns are numbered from 0.
// Reading is strict: NULL only into std::optional, integers only from
// INTEGER, reals from REAL or INTEGER, text from TEXT, blobs from BLOB.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  ColumnType type(int col) const;
  std::string_view column_name(int col) const;

  template <class T>
  Result<T> get(int col) const {
    Result<T> out{std::in_place};
    if (auto error = read_into(col, *out)) out = std::unexpected(std::move(*error));
    return out;
  }

  // Columns 0, 1, ... into `out` (a value or a tuple), stopping at the
  // first failure.
  template <class R>
  std::optional<Error> read_row_into(R& out) const;

  template <class... Ts>
  Result<RowOf<Ts...>> read() const {
    Result<RowOf<Ts...>> out{std::in_place};
    if (auto error = read_row_into(*out)) out = std::unexpected(std::move(*error));
    return out;
  }

  // One column into `out`; nothing, or the error.
  template <class T>
  std::optional<Error> read_into(int col, T& out) const;

 private:
  template <class T>
  struct is_tuple : std::false_type {};
  template <class... Ts>
  struct is_tuple<std::tuple<Ts...>> : std::true_type {};

  sqlite3_stmt* stmt_;
};

// A prepared statement borrowed from its connection's cache; dropping it
// resets it, clears its bindings and returns it to the cache.
//
// Parameters are numbered from 1, as in "?1". A failed bind is remembered
// and reported by the next step.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  template <class T>
  Statement& bind(int index, const T& value);
  template <class T>
  Statement& bind(std::string_view name, const T& value) {  // name with its ":", "@" or "$"
    return bind(parameter_index(name), value);
  }
  template <class... Ts>
  Statement& bind_all(const Ts&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // true: a row is ready; false: done.
  Result<bool> step();
  // Steps to the end and resets; gives the number of rows changed.
  Result<std::int64_t> exec();
  // Ready to run again; bindings stay.
  Statement& reset();

  Row row() const { return Row(stmt_); }
  template <class T>
  Result<T> get(int col) const {
    return row().get<T>(col);
  }

  // First row, or nullopt; the statement is reset afterwards.
  template <class... Ts>
  Result<std::optional<RowOf<Ts...>>> query_one();
  // Every row; the statement is reset afterwards.
  template <class... Ts>
  Result<std::vector<RowOf<Ts...>>> query_all();

  class RowIterator;
  class Rows;
  // for (Result<Row> r : stmt.rows()) { if (!r) ...; } stops after an error.
  Rows rows();

  int column_count() const;
  int parameter_count() const;
  std::string_view sql() const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, detail::CacheEntry* entry)
      : conn_(conn), stmt_(stmt), entry_(entry) {}

  int parameter_index(std::string_view name);
  void bind_null(int index);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const std::uint8_t> value);
  void bind_failed(int index, std::string_view why);
  void check_bind(int index, int result);
  void give_back();

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  detail::CacheEntry* entry_ = nullptr;
  std::optional<Error> bind_error_;
};

class Statement::RowIterator {
 public:
  using value_type = Result<Row>;
  using difference_type = std::ptrdiff_t;

  RowIterator() = default;
  explicit RowIterator(Statement* stmt) : stmt_(stmt) { advance(); }
  Result<Row> operator*() const {
    if (error_) return std::unexpected(*error_);
    return stmt_->row();
  }
  RowIterator& operator++() {
    if (error_) {
      stmt_ = nullptr;
    } else {
      advance();
    }
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return stmt_ == nullptr; }

 private:
  void advance() {
    auto more = stmt_->step();
    if (!more) {
      error_ = std::move(more.error());
    } else if (!*more) {
      stmt_ = nullptr;
    }
  }
  Statement* stmt_ = nullptr;
  std::optional<Error> error_;
};

class Statement::Rows {
 public:
  explicit Rows(Statement* stmt) : stmt_(stmt) {}
  RowIterator begin() { return RowIterator(stmt_); }
  std::default_sentinel_t end() { return {}; }

 private:
  Statement* stmt_;
};

inline Statement::Rows Statement::rows() { return Rows(this); }

// A transaction; dropping it without commit or rollback rolls it back.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();
  bool active() const { return conn_ != nullptr; }

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// A savepoint, which may nest inside a transaction or another savepoint.
// Dropping it while active rolls its changes back and releases it.
class Savepoint {
 public:
  Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  // Keeps the changes made since the savepoint and ends it.
  Result<void> release();
  // Undoes the changes made since the savepoint; it stays active.
  Result<void> rollback_to();
  bool active() const { return conn_ != nullptr; }

 private:
  friend class Connection;
  Savepoint(Connection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

class Connection {
 public:
  // Starts the connection's thread and opens the database on it; blocks
  // the caller until it is open. From a coroutine use `db::open` (pool.hpp).
  static Result<std::unique_ptr<Connection>> open(const OpenOptions& options);

  // Starts the thread only; `open_file` then opens the database on it.
  static std::unique_ptr<Connection> create(OpenOptions options);

  // Runs what is queued, closes the database and joins the thread.
  // Must not run on the connection's own thread.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues a job for the connection's thread; jobs run in order. The job
  // must not throw. This is the building block of `db::run`.
  void post(std::move_only_function<void()> job);

  // Runs `f(*this)` on the connection's thread and waits for it. Meant for
  // tools and tests; code on the runtime uses `db::run` instead.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F&, Connection&>;

  bool on_own_thread() const { return std::this_thread::get_id() == thread_id_; }
  const std::string& path() const { return options_.path; }

  // --- on the connection's thread only ---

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

  Result<Transaction> begin(TxMode mode = TxMode::deferred);
  Result<Savepoint> savepoint();

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  bool is_open() const { return db_ != nullptr; }
  CacheStats statement_cache_stats() const;

  // Finalizes every statement and closes the database; later calls fail
  // with a closed error. The destructor does this too.
  void close();

  // After a holder is done with the connection: rolls back a transaction
  // it left open, so the next holder starts clean.
  void reset_after_use();

 private:
  friend class Statement;
  friend class Transaction;
  friend class Savepoint;
  struct Cache;

  explicit Connection(OpenOptions options);
  void thread_main();
  std::optional<Error> check_usable() const;
  Error last_error(int result, std::string_view sql) const;
  Result<void> run_simple(std::string_view sql);  // cached, no parameters
  void release_statement(sqlite3_stmt* stmt, detail::CacheEntry* entry);

  OpenOptions options_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::uint64_t savepoint_counter_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::thread::id thread_id_;
  std::thread thread_;
};

// Runs `f` inside a transaction: commits when it succeeds, rolls back when
// it returns an error (or throws). `f` returns either a plain value (the
// result is `Result<value>`) or `std::expected<T, E>` with E constructible
// from `db::Error` (the result keeps that type).
template <class R>
struct TxResult {
  using type = Result<R>;
};
template <class T, class E>
struct TxResult<std::expected<T, E>> {
  static_assert(std::is_constructible_v<E, Error>, "the closure's error type must be constructible from db::Error");
  using type = std::expected<T, E>;
};
template <class F>
using TxResultOf = typename TxResult<std::invoke_result_t<F&, Connection&>>::type;

template <class F>
TxResultOf<F> in_transaction(Connection& conn, TxMode mode, F&& f);

// ---------------------------------------------------------------------------
// Templates.

template <class T>
std::optional<Error> Row::read_into(int col, T& out) const {
  if constexpr (detail::is_optional<T>::value) {
    auto null = detail::column_is_null(stmt_, col);
    if (!null) return std::move(null.error());
    if (*null) {
      out.reset();
      return std::nullopt;
    }
    return read_into(col, out.emplace());
  } else if constexpr (std::is_same_v<T, bool>) {
    std::int64_t value = 0;
    if (auto error = detail::read_column(stmt_, col, value)) return error;
    out = value != 0;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::read_column(stmt_, col, out);
  } else if constexpr (std::is_integral_v<T>) {
    std::int64_t value = 0;
    if (auto error = detail::read_column(stmt_, col, value)) return error;
    if (!std::in_range<T>(value)) return detail::column_range_error(stmt_, col, "narrower integer");
    out = static_cast<T>(value);
    return std::nullopt;
  } else if constexpr (std::is_floating_point_v<T>) {
    double value = 0;
    if (auto error = detail::read_column(stmt_, col, value)) return error;
    out = static_cast<T>(value);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Blob>) {
    return detail::read_column(stmt_, col, out);
  } else {
    static_assert(detail::dependent_false<T>, "unsupported column type");
  }
}

template <class R>
std::optional<Error> Row::read_row_into(R& out) const {
  if constexpr (is_tuple<R>::value) {
    std::optional<Error> failure;
    auto one = [&](int col, auto& slot) {
      auto error = read_into(col, slot);
      if (error) failure = std::move(error);
      return !failure;
    };
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (void)(one(static_cast<int>(Is), std::get<Is>(out)) && ...);  // stops at the first failure
    }
    (std::make_index_sequence<std::tuple_size_v<R>>{});
    return failure;
  } else {
    return read_into(0, out);
  }
}

template <class T>
Statement& Statement::bind(int index, const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    bind_null(index);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      bind(index, *value);
    } else {
      bind_null(index);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    if (std::in_range<std::int64_t>(value)) {
      bind_int64(index, static_cast<std::int64_t>(value));
    } else {
      bind_failed(index, "integer does not fit in 64 signed bits");
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    bind_text(index, std::string_view(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::uint8_t>>) {
    bind_blob(index, std::span<const std::uint8_t>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::span<const std::byte>>) {
    std::span<const std::byte> bytes(value);
    bind_blob(index, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  } else {
    static_assert(detail::dependent_false<T>, "unsupported parameter type");
  }
  return *this;
}

template <class... Ts>
Result<std::optional<RowOf<Ts...>>> Statement::query_one() {
  auto more = step();
  if (!more) return std::unexpected(std::move(more.error()));
  Result<std::optional<RowOf<Ts...>>> out{std::in_place};
  if (*more) {
    if (auto error = row().read_row_into(out->emplace())) out = std::unexpected(std::move(*error));
  }
  reset();
  return out;
}

template <class... Ts>
Result<std::vector<RowOf<Ts...>>> Statement::query_all() {
  Result<std::vector<RowOf<Ts...>>> out{std::in_place};
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto error = row().read_row_into(out->emplace_back())) {
      out = std::unexpected(std::move(*error));
      break;
    }
  }
  reset();
  return out;
}

template <class... Args>
Result<std::int64_t> Connection::exec(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_all(args...);
  return stmt->exec();
}

template <class... Ts, class... Args>
Result<std::optional<RowOf<Ts...>>> Connection::query_one(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_all(args...);
  return stmt->template query_one<Ts...>();
}

template <class... Ts, class... Args>
Result<std::vector<RowOf<Ts...>>> Connection::query_all(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_all(args...);
  return stmt->template query_all<Ts...>();
}

template <class F>
auto Connection::run_blocking(F&& f) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  if (on_own_thread()) return f(*this);
  std::binary_semaphore done{0};
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> out{};
  post([&] {
    try {
      if constexpr (std::is_void_v<R>) {
        f(*this);
      } else {
        out.emplace(f(*this));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done.release();
  });
  done.acquire();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) return std::move(*out);
}

template <class F>
TxResultOf<F> in_transaction(Connection& conn, TxMode mode, F&& f) {
  using R = std::invoke_result_t<F&, Connection&>;
  using Out = TxResultOf<F>;
  using E = typename Out::error_type;
  auto tx = conn.begin(mode);
  if (!tx) return Out(std::unexpect, E(std::move(tx.error())));
  if constexpr (std::is_void_v<R>) {
    f(conn);
    if (auto done = tx->commit(); !done) return Out(std::unexpect, E(std::move(done.error())));
    return Out();
  } else {
    R value = f(conn);
    if constexpr (std::is_same_v<Out, R>) {
      if (!value) return value;  // dropping tx rolls back
      if (auto done = tx->commit(); !done) return Out(std::unexpect, E(std::move(done.error())));
      return value;
    } else {
      if (auto done = tx->commit(); !done) return Out(std::unexpect, E(std::move(done.error())));
      return Out(std::move(value));
    }
  }
}

}  // namespace sorvane::db
