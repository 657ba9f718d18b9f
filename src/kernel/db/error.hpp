#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace sorvane::db {

// SQLite result codes the callers test for, so they need not include
// sqlite3.h themselves. The values are checked against it at build time.
namespace rc {
inline constexpr int ok = 0;
inline constexpr int error = 1;
inline constexpr int busy = 5;
inline constexpr int locked = 6;
inline constexpr int interrupt = 9;
inline constexpr int ioerr = 10;
inline constexpr int corrupt = 11;
inline constexpr int full = 13;
inline constexpr int cantopen = 14;
inline constexpr int constraint = 19;
inline constexpr int mismatch = 20;
inline constexpr int misuse = 21;
inline constexpr int range = 25;
inline constexpr int notadb = 26;
inline constexpr int busy_snapshot = 517;
inline constexpr int constraint_check = 275;
inline constexpr int constraint_foreignkey = 787;
inline constexpr int constraint_notnull = 1299;
inline constexpr int constraint_primarykey = 1555;
inline constexpr int constraint_unique = 2067;
}  // namespace rc

enum class ErrorKind : std::uint8_t {
  sqlite,         // reported by the engine; code and extended_code are its own
  misuse,         // the layer was used wrongly (bad index, wrong thread, ...)
  type_mismatch,  // a column's value does not fit the type asked for
  closed,         // the pool or connection is closed
  cancelled,      // a wait for a connection, or the work on one, was cancelled
};

struct Error {
  ErrorKind kind = ErrorKind::sqlite;
  int code = rc::error;           // primary result code
  int extended_code = rc::error;  // extended result code
  std::string message;            // the engine's message, or the layer's
  std::string sql;                // the statement involved, when there is one

  bool is_busy() const { return code == rc::busy || code == rc::locked; }
  bool is_constraint() const { return code == rc::constraint; }
  // "message (code 19, extended 2067) in: INSERT ..." for logs.
  std::string to_string() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace sorvane::db
