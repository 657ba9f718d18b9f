#pragma once

// The queries of the app identity merge pass over "data.db".

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::focus::merges {

template <class T>
using MergeResult = std::expected<T, FocusDbError>;
using BundlePair = std::pair<std::string, std::string>;  // (source, target)

// Merges that still rewrite rows: (source, target) by source.
boost::asio::awaitable<MergeResult<std::vector<BundlePair>>> list_active_app_merges(const sorvane::db::Pool& pool);
// V1 placeholders no pass has handled yet: (bundle id, display name).
boost::asio::awaitable<MergeResult<std::vector<BundlePair>>> list_v1_placeholders(const sorvane::db::Pool& pool);
// Refreshes the day roll-ups first; a failed refresh leaves them as they are.
boost::asio::awaitable<MergeResult<std::set<std::string>>> bundles_with_day_devices(
    const sorvane::db::Pool& pool, std::shared_ptr<async::Clock> clock);
// Real applications with their display names: (bundle id, display name).
boost::asio::awaitable<MergeResult<std::vector<BundlePair>>> list_named_real_apps(const sorvane::db::Pool& pool);
// The target's trimmed display name, or the target itself.
boost::asio::awaitable<MergeResult<std::string>> target_display_name(const sorvane::db::Pool& pool,
                                                                    std::string target);
// Puts the logged rows back under the placeholder, in one transaction.
boost::asio::awaitable<MergeResult<void>> undo_app_merge(const sorvane::db::Pool& pool, std::string source,
                                                        std::string target, std::string now);
// Marks a placeholder handled; an existing row is kept.
boost::asio::awaitable<MergeResult<void>> record_auto_fold(const sorvane::db::Pool& pool, std::string source,
                                                          std::string now);

}  // namespace sorvane::focus::merges
