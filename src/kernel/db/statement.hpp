#pragma once

// Prepared statements: binding parameters, stepping, reading rows.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/db/error.hpp"
#include "kernel/result/try.hpp"
#include "kernel/db/row.hpp"

struct sqlite3_stmt;

namespace sorvane::db {

class Connection;

namespace detail {
struct CacheEntry;
}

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

  // true: a row is ready; false: done. Once the connection has been
  // interrupted, fails with an interrupt error.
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
  const bool more = SORVANE_TRY(step());
  Result<std::optional<RowOf<Ts...>>> out{std::in_place};
  if (more) {
    if (auto error = row().read_row_into(out->emplace())) out = std::unexpected(std::move(*error));
  }
  reset();
  return out;
}

template <class... Ts>
Result<std::vector<RowOf<Ts...>>> Statement::query_all() {
  Result<std::vector<RowOf<Ts...>>> out{std::in_place};
  for (;;) {
    if (!SORVANE_TRY(step())) break;
    if (auto error = row().read_row_into(out->emplace_back())) {
      out = std::unexpected(std::move(*error));
      break;
    }
  }
  reset();
  return out;
}

}  // namespace sorvane::db
