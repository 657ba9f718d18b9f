#pragma once

// The merge pass of a sign-in, over the account's stored app identity
// groups as the user feature keeps them.

#include <optional>

#include "feature/focus/merges/app_groups.hpp"
#include "feature/user/commands/context.hpp"
#include "kernel/async/task.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::focus::merges {

// The groups' row of the session's "data.db"; a saved list also becomes the
// session's cached groups while the session is current. One write lock for
// the process, so the sign-in pass and an import's pass take turns.
class UserAppGroups final : public AppGroupsAccess {
 public:
  explicit UserAppGroups(user::UserContext session) : session_(std::move(session)) {}

  boost::asio::awaitable<async::MutexGuard> write_lock() override;
  boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> load() override;
  boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> save(
      std::vector<AppIdentityGroup> groups) override;
  void publish(std::vector<AppIdentityGroup> groups) override;
  std::vector<AppIdentityGroup> sanitize(std::vector<AppIdentityGroup> groups) override;
  bool apply_merges(std::vector<AppIdentityGroup>& groups, const std::vector<MergeTriple>& triples) override;

 private:
  user::UserContext session_;
};

// Starts one pass for the session that just published its focus context;
// none when the focus commands or the user feature are not there.
std::optional<async::TaskHandle> start_sign_in_merge_pass(platform::Shell& app);

}  // namespace sorvane::focus::merges
