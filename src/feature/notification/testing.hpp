#pragma once
// Test support: a token source the test scripts and a context over a
// lease (the shell's events, the sign-ins and the clock come from the
// lifecycle's test support).

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "app/supervise/testing.hpp"
#include "feature/notification/context.hpp"

namespace sorvane::notification::testing {

using lifecycle_testing::RecordedEvents;
using lifecycle_testing::signed_in_lease;

inline constexpr std::string_view kUser = lifecycle_testing::kUser;
inline constexpr std::string_view kOtherUser = "7d3c2b1a-0f9e-4d8c-b7a6-958473625140";

// Access tokens by script: each call takes the next answer, the last one
// repeating; refreshes answer by their own script.
class ScriptedTokens final : public NotifTokenSource {
 public:
  explicit ScriptedTokens(std::vector<std::expected<std::string, std::string>> answers = {"token-1"})
      : answers_(answers.begin(), answers.end()) {}

  boost::asio::awaitable<std::expected<std::string, std::string>> access_token() override {
    std::lock_guard lock(mutex_);
    ++asked_;
    auto a = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    co_return a;
  }
  boost::asio::awaitable<bool> refresh_rejected(std::string rejected) override {
    std::lock_guard lock(mutex_);
    refreshed_.push_back(std::move(rejected));
    const bool fresh = refresh_answer_;
    if (fresh && !next_after_refresh_.empty()) answers_ = {next_after_refresh_};
    co_return fresh;
  }
  void on_refresh(bool answer, std::string next_token = {}) {
    std::lock_guard lock(mutex_);
    refresh_answer_ = answer;
    next_after_refresh_ = std::move(next_token);
  }
  std::vector<std::string> refreshed() {
    std::lock_guard lock(mutex_);
    return refreshed_;
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::deque<std::expected<std::string, std::string>> answers_;
  std::vector<std::string> refreshed_;
  bool refresh_answer_ = false;
  std::string next_after_refresh_;
  int asked_ = 0;
};

inline NotifCmdContextGeneric context_of(const session::RuntimeLease& lease,
                                         std::shared_ptr<const transport::HttpAuthTransport> transport,
                                         std::shared_ptr<NotifTokenSource> tokens) {
  return NotifCmdContextGeneric{std::move(transport), std::move(tokens),  lease.user_id,
                                SessionKey{lease.auth_epoch, lease.lease_id}, lease.commit_gate, lease.cancel.child(),
                                nullptr};
}

}  // namespace sorvane::notification::testing
