#pragma once

// What the merge pass needs of the app identity groups. The groups' store,
// their sanitising and the shared in-memory copy belong to the local user
// store; until it lands, callers hand in an implementation of this seam.

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kernel/async/mutex.hpp"

namespace sorvane::focus::merges {

struct AppIdentityGroup {
  std::string group_id;
  std::string name;
  std::string primary_bundle_id;
  std::vector<std::string> member_bundle_ids;
  bool operator==(const AppIdentityGroup&) const = default;
};

// A placeholder identity joined to a real application's group.
struct MergeTriple {
  std::string source;
  std::string target;
  std::string name;  // the target's display name
  bool operator==(const MergeTriple&) const = default;
};

class AppGroupsAccess {
 public:
  virtual ~AppGroupsAccess() = default;
  // Held across a load, change and save, so no other writer's change is
  // overwritten in between.
  virtual boost::asio::awaitable<async::MutexGuard> write_lock() = 0;
  // The stored list, or the store's error text.
  virtual boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> load() = 0;
  // Stores the list; gives the list as written.
  virtual boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> save(
      std::vector<AppIdentityGroup> groups) = 0;
  // Installs a saved list as the session's groups.
  virtual void publish(std::vector<AppIdentityGroup> groups) = 0;
  virtual std::vector<AppIdentityGroup> sanitize(std::vector<AppIdentityGroup> groups) = 0;
  // Applies the triples in order; true when a group was added or extended.
  virtual bool apply_merges(std::vector<AppIdentityGroup>& groups, const std::vector<MergeTriple>& triples) = 0;
};

}  // namespace sorvane::focus::merges
