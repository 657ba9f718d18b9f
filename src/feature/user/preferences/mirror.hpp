#pragma once
// The account database's mirror of the service's hidden intervals
// (`app_blacklist_intervals` with its marker in `meta`). The focus database
// owns the table; the user feature reads and rewrites it through this
// interface, whose default runs the focus database's operations.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/user/hidden_interval.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::user {

// The focus database's failure: "focus db: " and what went wrong.
struct FocusDbError {
  std::string text;
  bool operator==(const FocusDbError&) const = default;
};

class HiddenIntervalMirror {
 public:
  virtual ~HiddenIntervalMirror() = default;
  // None while the marker is missing (no mirror yet, whatever the rows).
  virtual boost::asio::awaitable<db::Result<std::optional<std::vector<BlacklistInterval>>>> load(
      const db::Pool& pool) = 0;
  // Rewrites the table in one transaction, unless the marker is there and
  // the rows already equal the sorted list; says whether it rewrote.
  virtual boost::asio::awaitable<std::expected<bool, FocusDbError>> replace(const db::Pool& pool,
                                                                            std::vector<BlacklistInterval> intervals) = 0;
};

std::shared_ptr<HiddenIntervalMirror> sql_hidden_interval_mirror();

}  // namespace sorvane::user
