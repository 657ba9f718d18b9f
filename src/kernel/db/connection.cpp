#include "kernel/db/connection.hpp"
#include "kernel/result/try.hpp"

#include <sqlite3.h>

#include "kernel/db/transaction.hpp"

#include <algorithm>
#include <climits>
#include <exception>
#include <list>
#include <unordered_map>

#include "kernel/result/discard.hpp"

namespace sorvane::db {

static_assert(rc::ok == SQLITE_OK && rc::error == SQLITE_ERROR && rc::busy == SQLITE_BUSY &&
              rc::locked == SQLITE_LOCKED && rc::interrupt == SQLITE_INTERRUPT && rc::ioerr == SQLITE_IOERR &&
              rc::corrupt == SQLITE_CORRUPT && rc::full == SQLITE_FULL && rc::cantopen == SQLITE_CANTOPEN &&
              rc::constraint == SQLITE_CONSTRAINT && rc::mismatch == SQLITE_MISMATCH && rc::misuse == SQLITE_MISUSE &&
              rc::range == SQLITE_RANGE && rc::notadb == SQLITE_NOTADB && rc::busy_snapshot == SQLITE_BUSY_SNAPSHOT &&
              rc::constraint_check == SQLITE_CONSTRAINT_CHECK &&
              rc::constraint_foreignkey == SQLITE_CONSTRAINT_FOREIGNKEY &&
              rc::constraint_notnull == SQLITE_CONSTRAINT_NOTNULL &&
              rc::constraint_primarykey == SQLITE_CONSTRAINT_PRIMARYKEY &&
              rc::constraint_unique == SQLITE_CONSTRAINT_UNIQUE);
static_assert(static_cast<int>(ColumnType::integer) == SQLITE_INTEGER &&
              static_cast<int>(ColumnType::real) == SQLITE_FLOAT && static_cast<int>(ColumnType::text) == SQLITE_TEXT &&
              static_cast<int>(ColumnType::blob) == SQLITE_BLOB && static_cast<int>(ColumnType::null) == SQLITE_NULL);

std::string Error::to_string() const {
  std::string out = message;
  out += " (code ";
  out += std::to_string(code);
  out += ", extended ";
  out += std::to_string(extended_code);
  out += ')';
  if (!sql.empty()) {
    out += " in: ";
    out += sql;
  }
  return out;
}

namespace {

Error layer_error(ErrorKind kind, int code, std::string message, std::string_view sql = {}) {
  Error e;
  e.kind = kind;
  e.code = code;
  e.extended_code = code;
  e.message = std::move(message);
  e.sql = std::string(sql);
  return e;
}

std::string_view statement_sql(sqlite3_stmt* stmt) {
  const char* sql = stmt ? sqlite3_sql(stmt) : nullptr;
  return sql ? std::string_view(sql) : std::string_view();
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

std::string column_label(sqlite3_stmt* stmt, int col) {
  std::string out = "column " + std::to_string(col);
  if (const char* name = sqlite3_column_name(stmt, col)) {
    out += " (";
    out += name;
    out += ')';
  }
  return out;
}

// A column of the current row, or null when there is no such column. Only
// the thread holding the connection's job touches the statement.
inline sqlite3_value* column_value(sqlite3_stmt* stmt, int col) {
  if (stmt == nullptr || col < 0 || col >= sqlite3_data_count(stmt)) return nullptr;
  return sqlite3_column_value(stmt, col);
}

[[gnu::cold]] Error missing_column(sqlite3_stmt* stmt, int col) {
  if (stmt == nullptr) return layer_error(ErrorKind::misuse, SQLITE_MISUSE, "no statement");
  int count = sqlite3_data_count(stmt);
  if (count == 0) return layer_error(ErrorKind::misuse, SQLITE_MISUSE, "no current row", statement_sql(stmt));
  return layer_error(
      ErrorKind::misuse, SQLITE_RANGE,
      "column " + std::to_string(col) + " out of range; the row has " + std::to_string(count) + " columns",
      statement_sql(stmt));
}

[[gnu::cold]] Error interrupted_error(std::string_view sql = {}) {
  return layer_error(ErrorKind::cancelled, SQLITE_INTERRUPT, "interrupted", sql);
}

[[gnu::cold]] Error mismatch(sqlite3_stmt* stmt, int col, int type, std::string_view wanted) {
  return layer_error(ErrorKind::type_mismatch, SQLITE_MISMATCH,
                     column_label(stmt, col) + " holds " + type_name(type) + ", not " + std::string(wanted),
                     statement_sql(stmt));
}

}  // namespace

namespace detail {

struct CacheEntry {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  std::list<CacheEntry>::iterator self;
};

Result<bool> column_is_null(sqlite3_stmt* stmt, int col) {
  sqlite3_value* value = column_value(stmt, col);
  if (value == nullptr) return std::unexpected(missing_column(stmt, col));
  return sqlite3_value_type(value) == SQLITE_NULL;
}

std::optional<Error> read_column(sqlite3_stmt* stmt, int col, std::int64_t& out) {
  sqlite3_value* value = column_value(stmt, col);
  if (value == nullptr) return missing_column(stmt, col);
  int type = sqlite3_value_type(value);
  if (type != SQLITE_INTEGER) return mismatch(stmt, col, type, "INTEGER");
  out = sqlite3_value_int64(value);
  return std::nullopt;
}

std::optional<Error> read_column(sqlite3_stmt* stmt, int col, double& out) {
  sqlite3_value* value = column_value(stmt, col);
  if (value == nullptr) return missing_column(stmt, col);
  int type = sqlite3_value_type(value);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return mismatch(stmt, col, type, "REAL");
  out = sqlite3_value_double(value);
  return std::nullopt;
}

std::optional<Error> read_column(sqlite3_stmt* stmt, int col, std::string& out) {
  sqlite3_value* value = column_value(stmt, col);
  if (value == nullptr) return missing_column(stmt, col);
  int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) return mismatch(stmt, col, type, "TEXT");
  const auto* text = sqlite3_value_text(value);
  int size = sqlite3_value_bytes(value);
  if (text == nullptr && size != 0) {
    return layer_error(ErrorKind::sqlite, SQLITE_NOMEM, "out of memory", statement_sql(stmt));
  }
  out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  return std::nullopt;
}

std::optional<Error> read_column(sqlite3_stmt* stmt, int col, Blob& out) {
  sqlite3_value* value = column_value(stmt, col);
  if (value == nullptr) return missing_column(stmt, col);
  int type = sqlite3_value_type(value);
  if (type != SQLITE_BLOB) return mismatch(stmt, col, type, "BLOB");
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
  int size = sqlite3_value_bytes(value);
  if (data == nullptr && size != 0) {
    return layer_error(ErrorKind::sqlite, SQLITE_NOMEM, "out of memory", statement_sql(stmt));
  }
  out.assign(data, data + size);
  return std::nullopt;
}

Error column_range_error(sqlite3_stmt* stmt, int col, std::string_view type) {
  return layer_error(ErrorKind::type_mismatch, SQLITE_MISMATCH,
                     column_label(stmt, col) + " holds a value out of range for a " + std::string(type),
                     statement_sql(stmt));
}

}  // namespace detail

// --- Row ---------------------------------------------------------------------

int Row::column_count() const { return sqlite3_data_count(stmt_); }

ColumnType Row::type(int col) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, col)); }

std::string_view Row::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view();
}

// --- Statement cache ----------------------------------------------------------

struct Connection::Cache {
  std::size_t capacity = 0;
  std::list<detail::CacheEntry> lru;  // most recently used first
  std::unordered_map<std::string_view, detail::CacheEntry*> index;
  CacheStats stats;

  // Finalizes idle statements from the least recently used end until
  // there is room for one more.
  void make_room() {
    auto it = lru.end();
    while (lru.size() >= capacity && it != lru.begin()) {
      --it;
      if (it->in_use) continue;
      index.erase(it->sql);
      sqlite3_finalize(it->stmt);
      it = lru.erase(it);
    }
  }

  // Finalizes the idle statements. One still held is finalized when it
  // comes back; until then the engine keeps the closed database alive.
  void clear() {
    index.clear();
    for (auto it = lru.begin(); it != lru.end();) {
      if (it->in_use) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->stmt);
      it = lru.erase(it);
    }
  }
};

// --- Statement ----------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      bind_error_(std::exchange(other.bind_error_, std::nullopt)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    give_back();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, std::nullopt);
  }
  return *this;
}

Statement::~Statement() { give_back(); }

void Statement::give_back() {
  if (stmt_ != nullptr) conn_->release_statement(std::exchange(stmt_, nullptr), std::exchange(entry_, nullptr));
}

int Statement::parameter_index(std::string_view name) {
  if (stmt_ == nullptr) return 0;
  std::string key(name);
  int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
  if (index == 0 && !bind_error_) {
    bind_error_ = layer_error(ErrorKind::misuse, SQLITE_RANGE, "no parameter named " + key, sql());
  }
  return index;
}

void Statement::check_bind(int index, int result) {
  if (result == SQLITE_OK || bind_error_) return;
  bind_error_ = layer_error(result == SQLITE_RANGE ? ErrorKind::misuse : ErrorKind::sqlite, result & 0xff,
                            "bind parameter " + std::to_string(index) + ": " + sqlite3_errstr(result), sql());
  bind_error_->extended_code = result;
}

void Statement::bind_failed(int index, std::string_view why) {
  if (bind_error_) return;
  bind_error_ = layer_error(ErrorKind::misuse, SQLITE_RANGE,
                            "bind parameter " + std::to_string(index) + ": " + std::string(why), sql());
}

void Statement::bind_null(int index) { check_bind(index, stmt_ ? sqlite3_bind_null(stmt_, index) : SQLITE_MISUSE); }

void Statement::bind_int64(int index, std::int64_t value) {
  check_bind(index, stmt_ ? sqlite3_bind_int64(stmt_, index, value) : SQLITE_MISUSE);
}

void Statement::bind_double(int index, double value) {
  check_bind(index, stmt_ ? sqlite3_bind_double(stmt_, index, value) : SQLITE_MISUSE);
}

void Statement::bind_text(int index, std::string_view value) {
  // A null pointer would bind NULL instead of an empty text.
  const char* data = value.data() ? value.data() : "";
  check_bind(index, stmt_ ? sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                          : SQLITE_MISUSE);
}

void Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // Likewise an empty blob must stay a blob, not become NULL.
  static const std::uint8_t empty = 0;
  const std::uint8_t* data = value.data() ? value.data() : &empty;
  check_bind(index, stmt_ ? sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT) : SQLITE_MISUSE);
}

Result<bool> Statement::step() {
  if (stmt_ == nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "no statement"));
  if (bind_error_) return std::unexpected(*bind_error_);
  if (conn_->refusing()) {
    sqlite3_reset(stmt_);
    return std::unexpected(interrupted_error(sql()));
  }
  int result = sqlite3_step(stmt_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  Error error = conn_->last_error(result, sql());
  sqlite3_reset(stmt_);  // release its locks now
  return std::unexpected(std::move(error));
}

Result<std::int64_t> Statement::exec() {
  for (;;) {
    if (!SORVANE_TRY(step())) break;
  }
  std::int64_t changed = conn_->changes();
  sqlite3_reset(stmt_);
  return changed;
}

Statement& Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
  return *this;
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

std::string_view Statement::sql() const { return statement_sql(stmt_); }

// --- Transaction and Savepoint --------------------------------------------------

Transaction::~Transaction() {
  // What a failed rollback leaves open, the pool rolls back when the
  // connection comes back.
  if (conn_ != nullptr) result::discard(rollback(), "a destructor has no caller to tell");
}

Result<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "transaction has ended"));
  auto done = conn_->run_simple("COMMIT");
  // A failed COMMIT (busy) leaves the transaction open; dropping it rolls back.
  if (done || !conn_->in_transaction()) conn_ = nullptr;
  return done;
}

Result<void> Transaction::rollback() {
  if (conn_ == nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "transaction has ended"));
  Connection* conn = std::exchange(conn_, nullptr);
  // Some errors roll the transaction back on their own.
  if (!conn->is_open() || !conn->in_transaction()) return {};
  return conn->unwind("ROLLBACK");
}

Savepoint::~Savepoint() {
  if (conn_ == nullptr || !conn_->is_open() || !conn_->in_transaction()) return;
  result::discard(conn_->unwind("ROLLBACK TO " + name_), "a destructor has no caller to tell");
  result::discard(conn_->unwind("RELEASE " + name_), "a destructor has no caller to tell");
}

Result<void> Savepoint::release() {
  if (conn_ == nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "savepoint has ended"));
  auto done = conn_->execute("RELEASE " + name_);
  if (done || !conn_->in_transaction()) conn_ = nullptr;
  return done;
}

Result<void> Savepoint::rollback_to() {
  if (conn_ == nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "savepoint has ended"));
  return conn_->unwind("ROLLBACK TO " + name_);
}

// --- Connection -----------------------------------------------------------------

Connection::Connection(OpenOptions options) : options_(std::move(options)), cache_(std::make_unique<Cache>()) {
  cache_->capacity = options_.statement_cache_capacity;
}

Connection::~Connection() {
  auto job = begin_job();
  close();
}

std::unique_ptr<Connection> Connection::create(OpenOptions options) {
  return std::unique_ptr<Connection>(new Connection(std::move(options)));
}

Result<std::unique_ptr<Connection>> Connection::open(const OpenOptions& options) {
  auto conn = create(options);
  SORVANE_TRY(conn->run_blocking([](Connection& c) { return c.open_file(); }));
  return conn;
}

// --- Jobs and interruption ------------------------------------------------------

Connection::Job::Job(Connection& conn, std::stop_token stop) : conn_(conn) {
  if (conn.in_job()) return;  // joins the job its thread already holds
  lock_ = std::unique_lock(conn.job_mutex_);
  conn.interrupted_.store(false, std::memory_order_release);
  conn.holder_.store(std::this_thread::get_id(), std::memory_order_release);
  // Runs at once if a stop was already requested.
  if (stop.stop_possible()) on_stop_.emplace(std::move(stop), Interrupt{&conn});
}

Connection::Job::~Job() {
  if (!lock_) return;
  // Waits for an interrupt running on another thread right now.
  on_stop_.reset();
  conn_.holder_.store(std::thread::id(), std::memory_order_release);
}

Connection::Job Connection::begin_job(std::stop_token stop) { return Job(*this, std::move(stop)); }

void Connection::interrupt() {
  interrupted_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(handle_mutex_);
    if (db_ != nullptr) sqlite3_interrupt(db_);
  }
  {
    std::lock_guard lock(pause_mutex_);
  }
  pause_wake_.notify_all();
}

bool Connection::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(pause_mutex_);
  return !pause_wake_.wait_for(lock, delay, [this] { return interrupted_.load(std::memory_order_acquire); });
}

// Waits for another connection's lock with a growing pause, up to the busy
// timeout, and gives up at once when the job is interrupted.
int Connection::on_busy(void* self, int count) {
  auto* conn = static_cast<Connection*>(self);
  static constexpr int pauses_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) conn->busy_since_ = now;
  const auto deadline = conn->busy_since_ + conn->options_.busy_timeout;
  if (conn->interrupted_.load(std::memory_order_acquire) || now >= deadline) return 0;
  const auto step = std::chrono::milliseconds(pauses_ms[std::min<std::size_t>(count, std::size(pauses_ms) - 1)]);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return conn->pause(std::min(step, left)) ? 1 : 0;
}

int Connection::on_progress(void* self) {
  // Catches statements started after the interrupt, which
  // sqlite3_interrupt alone may miss.
  return static_cast<Connection*>(self)->refusing() ? 1 : 0;
}

bool Connection::left_in_transaction() {
  std::unique_lock lock(job_mutex_, std::try_to_lock);
  // A job still running (it should not) gets the reset queued behind it.
  if (!lock) return true;
  return db_ != nullptr && !sqlite3_get_autocommit(db_);
}

Result<void> Connection::open_file() {
  if (!in_job()) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "connection used outside a job"));
  if (db_ != nullptr) return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "connection already open"));
  if (refusing()) return std::unexpected(interrupted_error());
  constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(options_.path.c_str(), &db, flags, nullptr);
  if (result != SQLITE_OK) {
    Error error = layer_error(ErrorKind::sqlite, result & 0xff,
                              std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(result)) + ": " + options_.path);
    error.extended_code = db ? sqlite3_extended_errcode(db) : result;
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  {
    std::lock_guard lock(handle_mutex_);
    db_ = db;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &Connection::on_busy, this);
  sqlite3_progress_handler(db_, 1000, &Connection::on_progress, this);

  // page_size must precede journal_mode: it only takes effect while the
  // file is still empty and not yet in WAL mode.
  auto fail = [&](Error error) -> Result<void> {
    close();
    return std::unexpected(std::move(error));
  };
  if (auto done = execute("PRAGMA page_size = 4096; PRAGMA cache_size = -2000;"); !done) return fail(done.error());
  // Switching a new file to WAL does not wait on the busy handler, so two
  // connections opening the same new file at once would see SQLITE_BUSY;
  // retry within the busy timeout instead. Jobs run off the runtime's
  // workers, so waiting here blocks no task.
  const auto deadline = std::chrono::steady_clock::now() + options_.busy_timeout;
  for (;;) {
    auto done = execute("PRAGMA journal_mode = WAL;");
    if (done) break;
    if (!done.error().is_busy() || std::chrono::steady_clock::now() >= deadline) return fail(done.error());
    if (!pause(std::chrono::milliseconds(5))) return fail(interrupted_error());
  }
  std::string pragmas =
      "PRAGMA wal_autocheckpoint = 1000;"
      "PRAGMA synchronous = FULL;"
      "PRAGMA temp_store = DEFAULT;"
      "PRAGMA mmap_size = 0;";
  pragmas += options_.foreign_keys ? "PRAGMA foreign_keys = ON;" : "PRAGMA foreign_keys = OFF;";
  if (auto done = execute(pragmas); !done) return fail(done.error());
  return {};
}

void Connection::close() {
  if (db_ == nullptr) return;
  cache_->clear();
  sqlite3* db = nullptr;
  {
    std::lock_guard lock(handle_mutex_);
    db = std::exchange(db_, nullptr);
  }
  sqlite3_close_v2(db);
}

void Connection::reset_after_use() {
  if (db_ != nullptr && !sqlite3_get_autocommit(db_)) {
    result::discard(unwind("ROLLBACK"), "no holder is waiting between two holders");
  }
}

std::optional<Error> Connection::check_usable() const {
  if (!in_job()) return layer_error(ErrorKind::misuse, SQLITE_MISUSE, "connection used outside a job");
  if (db_ == nullptr) return layer_error(ErrorKind::closed, SQLITE_MISUSE, "connection is closed");
  if (refusing()) return interrupted_error();
  return std::nullopt;
}

Error Connection::last_error(int result, std::string_view sql) const {
  // A lock wait that the interrupt cut short.
  if (refusing() && ((result & 0xff) == SQLITE_BUSY || (result & 0xff) == SQLITE_LOCKED)) return interrupted_error(sql);
  Error error;
  error.kind = ErrorKind::sqlite;
  error.code = result & 0xff;
  error.extended_code = result;
  if (db_ != nullptr && (sqlite3_errcode(db_) & 0xff) == error.code) {
    error.message = sqlite3_errmsg(db_);
  } else {
    error.message = sqlite3_errstr(result);
  }
  error.sql = std::string(sql);
  return error;
}

Result<void> Connection::execute(std::string_view sql) {
  if (auto error = check_usable()) return std::unexpected(std::move(*error));
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r')) ++next;
    if (next == end) break;
    if (end - next > INT_MAX) {
      return std::unexpected(layer_error(ErrorKind::sqlite, SQLITE_TOOBIG, "SQL text too long"));
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int result = sqlite3_prepare_v3(db_, next, static_cast<int>(end - next), 0, &stmt, &tail);
    if (result != SQLITE_OK) {
      // The failing statement has no handle; show the text it starts with.
      return std::unexpected(last_error(result, std::string_view(next, end).substr(0, 200)));
    }
    if (stmt == nullptr) {  // an empty statement, or only blanks and comments
      if (tail == nullptr || tail <= next) break;
      next = tail;
      continue;
    }
    for (;;) {
      result = sqlite3_step(stmt);
      if (result == SQLITE_ROW) continue;
      break;
    }
    if (result != SQLITE_DONE) {
      Error error = last_error(result, statement_sql(stmt));
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(error));
    }
    sqlite3_finalize(stmt);
    if (tail == nullptr || tail <= next) break;
    next = tail;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (auto error = check_usable()) return std::unexpected(std::move(*error));
  Cache& cache = *cache_;
  // A loop runs the same statement again and again: try the most recent one
  // before hashing.
  if (!cache.lru.empty()) {
    detail::CacheEntry& recent = cache.lru.front();
    if (!recent.in_use && recent.sql == sql) {
      recent.in_use = true;
      ++cache.stats.hits;
      return Statement(this, recent.stmt, &recent);
    }
  }
  bool copy_in_use = false;
  if (auto it = cache.index.find(sql); it != cache.index.end()) {
    detail::CacheEntry* entry = it->second;
    if (!entry->in_use) {
      entry->in_use = true;
      cache.lru.splice(cache.lru.begin(), cache.lru, entry->self);
      ++cache.stats.hits;
      return Statement(this, entry->stmt, entry);
    }
    copy_in_use = true;  // used twice at once: the second gets its own
  }
  ++cache.stats.misses;
  if (sql.size() > INT_MAX) return std::unexpected(layer_error(ErrorKind::sqlite, SQLITE_TOOBIG, "SQL text too long"));

  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int result =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (result != SQLITE_OK) return std::unexpected(last_error(result, sql));
  if (stmt == nullptr) {
    return std::unexpected(layer_error(ErrorKind::misuse, SQLITE_MISUSE, "no statement in the SQL text", sql));
  }
  // Anything but blanks and comments after the first statement would be
  // silently skipped; refuse it.
  const char* end = sql.data() + sql.size();
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* rest = nullptr;
    const char* after = nullptr;
    int rest_result = sqlite3_prepare_v3(db_, tail, static_cast<int>(end - tail), 0, &rest, &after);
    if (rest_result != SQLITE_OK || rest != nullptr) {
      sqlite3_finalize(rest);
      sqlite3_finalize(stmt);
      return std::unexpected(
          layer_error(ErrorKind::misuse, SQLITE_MISUSE, "more than one statement; use execute for a batch", sql));
    }
    if (after == nullptr || after <= tail) break;
    tail = after;  // past an empty statement
  }

  if (copy_in_use || cache.capacity == 0) return Statement(this, stmt, nullptr);
  cache.make_room();
  if (cache.lru.size() >= cache.capacity) return Statement(this, stmt, nullptr);
  auto& entry = cache.lru.emplace_front();
  entry.sql = std::string(sql);
  entry.stmt = stmt;
  entry.in_use = true;
  entry.self = cache.lru.begin();
  cache.index.emplace(entry.sql, &entry);
  return Statement(this, stmt, &entry);
}

void Connection::release_statement(sqlite3_stmt* stmt, detail::CacheEntry* entry) {
  if (entry == nullptr || db_ == nullptr) {
    sqlite3_finalize(stmt);
    if (entry != nullptr) cache_->lru.erase(entry->self);
    return;
  }
  // Also after a read to the end: a statement stepped to its end refuses
  // bindings until it is reset.
  sqlite3_reset(stmt);
  // An unbound parameter reads as NULL for the next user, not as our value.
  sqlite3_clear_bindings(stmt);
  entry->in_use = false;
}

Result<void> Connection::run_simple(std::string_view sql) {
  auto stmt = SORVANE_TRY(prepare(sql));
  SORVANE_TRY(stmt.exec());
  return {};
}

Result<void> Connection::unwind(std::string_view sql) {
  const bool outer = !std::exchange(unwinding_, true);
  auto done = execute(sql);
  if (outer) unwinding_ = false;
  return done;
}

Result<Transaction> Connection::begin(TxMode mode) {
  SORVANE_TRY(run_simple(mode == TxMode::immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(this);
}

Result<Savepoint> Connection::savepoint() {
  std::string name = "sorvane_sp_" + std::to_string(++savepoint_counter_);
  SORVANE_TRY(execute("SAVEPOINT " + name));
  return Savepoint(this, std::move(name));
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

bool Connection::in_transaction() const { return db_ != nullptr && !sqlite3_get_autocommit(db_); }

CacheStats Connection::statement_cache_stats() const {
  CacheStats stats = cache_->stats;
  stats.size = cache_->lru.size();
  return stats;
}

}  // namespace sorvane::db
