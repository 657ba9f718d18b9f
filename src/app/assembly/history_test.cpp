// The history restore and backup a sign-in starts: one shared permit, tokens
// of their own under the focus token, and a fresh pair for every sign-in.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/assembly/pieces.hpp"
#include "app/assembly/testing.hpp"

namespace sorvane::assembly {
namespace {

using namespace testing;

// Keeps what each sign-in handed to the transfers.
class RecordedRecords final : public FocusRecordsPiece {
 public:
  HistoryServices start_history_transfers(HistoryInputs inputs) override {
    std::lock_guard lock(mutex_);
    given_.push_back(std::move(inputs));
    return {std::make_shared<int>(1), std::make_shared<int>(2), {}};
  }
  std::vector<HistoryInputs> given() {
    std::lock_guard lock(mutex_);
    return given_;
  }

 private:
  std::mutex mutex_;
  std::vector<HistoryInputs> given_;
};

class HistoryTransfers : public SignInServiceTest {};

TEST_F(HistoryTransfers, ShareOnePermitAndEndWithTheFocusTokenButNotWithEachOther) {
  auto records = std::make_shared<RecordedRecords>();
  World w(service().base_url(), [records](registry::Feature& f) {
    provide<FocusRecordsPiece>(f, [records](const registry::SetupInputs&) { return records; });
  }, {"tracking"});
  ASSERT_TRUE(w.attempt(w.sign_in()));
  auto first = w.run([&] { return w.state<FocusStateSlot>()->get(); });
  ASSERT_TRUE(first);
  ASSERT_EQ(records->given().size(), 1u);
  const HistoryInputs in = records->given()[0];
  EXPECT_EQ(in.permit, first->history_permit);
  EXPECT_EQ(in.permit->available(), 1u);
  EXPECT_TRUE(first->restore_service && first->backup_service);

  in.restore_token.cancel();
  EXPECT_FALSE(in.backup_token.is_cancelled());
  EXPECT_FALSE(first->focus_token.is_cancelled());

  // The same account signs in again: a new context with a new permit, and
  // the old transfers are told to stop.
  ASSERT_TRUE(w.attempt(w.sign_in()));
  auto second = w.run([&] { return w.state<FocusStateSlot>()->get(); });
  ASSERT_TRUE(second);
  ASSERT_EQ(records->given().size(), 2u);
  EXPECT_NE(second->history_permit, first->history_permit);
  EXPECT_EQ(records->given()[1].permit, second->history_permit);
  EXPECT_TRUE(first->focus_token.is_cancelled());
  EXPECT_TRUE(in.backup_token.is_cancelled());
  EXPECT_FALSE(records->given()[1].backup_token.is_cancelled());
}

}  // namespace
}  // namespace sorvane::assembly
