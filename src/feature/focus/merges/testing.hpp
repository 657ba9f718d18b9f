#pragma once

// Test support: app identity groups kept in memory.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "feature/focus/merges/app_groups.hpp"

namespace sorvane::focus::merges::testing {

// Groups kept in memory; sanitising lower-cases members, merging follows the
// user store's rules (a member stays where it is, a full group takes no more).
class FakeGroups final : public AppGroupsAccess {
 public:
  boost::asio::awaitable<async::MutexGuard> write_lock() override { co_return co_await lock.lock(); }
  boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> load() override {
    if (fail_load) co_return std::unexpected(std::string("corrupt local app identity groups: x"));
    co_return stored;
  }
  boost::asio::awaitable<std::expected<std::vector<AppIdentityGroup>, std::string>> save(std::vector<AppIdentityGroup> g) override {
    ++saves;
    if (lock.try_lock()) unlocked_saves++;
    stored = sanitize(std::move(g));
    co_return stored;
  }
  void publish(std::vector<AppIdentityGroup> g) override { published.push_back(std::move(g)); }
  std::vector<AppIdentityGroup> sanitize(std::vector<AppIdentityGroup> g) override {
    for (auto& group : g) {
      for (auto& m : group.member_bundle_ids) {
        for (auto& ch : m) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
    }
    return g;
  }
  bool apply_merges(std::vector<AppIdentityGroup>& g, const std::vector<MergeTriple>& triples) override {
    bool changed = false;
    auto holding = [&](const std::string& id) -> AppIdentityGroup* {
      for (auto& group : g) {
        if (std::ranges::find(group.member_bundle_ids, id) != group.member_bundle_ids.end()) return &group;
      }
      return nullptr;
    };
    for (const auto& t : triples) {
      applied.push_back(t);
      if (holding(t.source)) continue;
      if (auto* group = holding(t.target)) {
        if (group->member_bundle_ids.size() >= 64) continue;
        group->member_bundle_ids.push_back(t.source);
      } else {
        g.push_back({"g" + std::to_string(g.size()), t.name, t.target, {t.target, t.source}});
      }
      changed = true;
    }
    return changed;
  }

  async::Mutex lock;
  std::vector<AppIdentityGroup> stored;
  std::vector<std::vector<AppIdentityGroup>> published;
  std::vector<MergeTriple> applied;
  int saves = 0;
  int unlocked_saves = 0;
  bool fail_load = false;
};

}  // namespace sorvane::focus::merges::testing
