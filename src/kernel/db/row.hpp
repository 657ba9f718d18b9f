#pragma once

// Reading the current row of a statement into typed values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/db/error.hpp"

struct sqlite3_stmt;

namespace sorvane::db {

using Blob = std::vector<std::uint8_t>;

enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

namespace detail {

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

}  // namespace sorvane::db
