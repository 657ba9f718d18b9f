#pragma once
// Running the user feature's row operations on the account database, and
// the errors they make themselves.
//
//   auto prefs = co_await user::on_db(pool, [](db::Connection& c) { return rows::load_local_user_preferences(c); });

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kernel/db/pool.hpp"

namespace sorvane::user {

// "encountered unexpected or invalid data: <message>"
db::Error invalid_data_error(std::string_view message);
// "no rows returned by a query that expected to return at least one row"
db::Error row_not_found_error();
// The text a command or a failed run shows for a database failure.
std::string db_error_text(const db::Error& error);

// `f(connection)` on a connection lent by the pool, outside a transaction
// unless `f` opens one; a connection that cannot be had fails the same way.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, db::Connection&>> on_db(const db::Pool& pool, F f) {
  using R = std::invoke_result_t<F&, db::Connection&>;
  auto conn = co_await pool.acquire();
  if (!conn) co_return R(std::unexpect, std::move(conn.error()));
  co_return co_await conn->run(std::move(f));
}

}  // namespace sorvane::user
