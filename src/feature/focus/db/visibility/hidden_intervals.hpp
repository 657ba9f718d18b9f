#pragma once
// The account database's mirror of the service's hidden-application
// intervals: the rows of `app_blacklist_intervals` together with the meta key
// that says the mirror was written at least once. Rows without the key are no
// mirror.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <vector>

#include "feature/user/hidden_interval.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::focus::db {

using user::BlacklistInterval;

// Bundle id by bytes, then start; stable.
void sort_hidden_intervals(std::vector<BlacklistInterval>& intervals);

// None when there is no mirror; else its rows in that order.
boost::asio::awaitable<sorvane::db::Result<std::optional<std::vector<BlacklistInterval>>>> load_hidden_interval_mirror(
    const sorvane::db::Pool& pool);

// Rewrites the mirror as `intervals` (and sets its key) in one transaction,
// unless it already holds exactly them; whether it wrote.
boost::asio::awaitable<sorvane::db::Result<bool>> replace_hidden_intervals(const sorvane::db::Pool& pool,
                                                                         std::vector<BlacklistInterval> intervals);

}  // namespace sorvane::focus::db
