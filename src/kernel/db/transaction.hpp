#pragma once

// Transactions and savepoints on a connection, inside a job.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "kernel/db/connection.hpp"
#include "kernel/db/error.hpp"

namespace sorvane::db {

// A transaction; dropping it without commit or rollback rolls it back.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Fails, leaving the transaction to roll back, once the job is interrupted.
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
