#pragma once

// The app identity merge pass: sanitises the stored groups, dissolves every
// merge that still rewrites rows (carrying its pair into the groups), and
// folds V1 placeholders whose display name matches exactly one real
// application into that application's group. A second pass over unchanged
// data changes nothing.

#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/merges/app_groups.hpp"
#include "feature/focus/merges/merge_store.hpp"

namespace sorvane::focus::merges {

// Trimmed of Unicode white space and lower-cased with full case mapping.
std::string name_key(std::string_view display_name);

using NameIndex = std::map<std::string, std::set<std::string>>;
NameIndex index_real_app_names(const std::vector<BundlePair>& named);
// (placeholder, real bundle id) for each candidate whose name key names
// exactly one real application.
std::vector<BundlePair> pair_v1_placeholders(const std::vector<BundlePair>& candidates, const NameIndex& index);

boost::asio::awaitable<MergeResult<std::vector<BundlePair>>> find_v1_app_folds(const sorvane::db::Pool& pool,
                                                                               std::shared_ptr<async::Clock> clock);

// True when the pass changed the groups or handled a merge or placeholder;
// else false; or the text of the failure that stopped it.
boost::asio::awaitable<std::expected<bool, std::string>> reconcile_app_merges(const sorvane::db::Pool& pool,
                                                                             AppGroupsAccess& groups,
                                                                             std::shared_ptr<async::Clock> clock);

// One pass for the signed-in account: logs its outcome and, after a change,
// tells the pages the records changed. Without an account: nothing.
boost::asio::awaitable<void> fold_v1_imported_apps(std::shared_ptr<commands::FocusContextSource> slot,
                                                   std::shared_ptr<AppGroupsAccess> groups);

}  // namespace sorvane::focus::merges
