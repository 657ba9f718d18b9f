#pragma once
// Error propagation as one expression. The operand is a std::expected (or
// anything with operator bool, error() and value()); when it holds an error,
// the enclosing function returns that error, else the expression is the
// operand's value (moved out; void for std::expected<void, E>).
//
//   auto stmt = SORVANE_TRY(conn.prepare(sql));
//   SORVANE_TRY(stmt.exec());
//   auto lent = SORVANE_CO_TRY(co_await pool.acquire());   // in a coroutine
//
// Only the error is passed on: where the caller's error type differs, convert
// explicitly instead. Built on statement expressions, which Clang supports.

#include <expected>
#include <utility>

#define SORVANE_TRY(...)                                                           \
  ({                                                                               \
    auto&& sorvane_try_result_ = (__VA_ARGS__);                                    \
    if (!sorvane_try_result_) return std::unexpected(std::move(sorvane_try_result_).error()); \
    std::move(sorvane_try_result_).value();                                        \
  })

#define SORVANE_CO_TRY(...)                                                           \
  ({                                                                                  \
    auto&& sorvane_try_result_ = (__VA_ARGS__);                                       \
    if (!sorvane_try_result_) co_return std::unexpected(std::move(sorvane_try_result_).error()); \
    std::move(sorvane_try_result_).value();                                           \
  })
