#pragma once
// Stand-ins for what the drain calls in other features: the sealing, the row
// builder, the error classification and the write, each scriptable per call,
// and a spool that records what it is told.

#include <charconv>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/draft_persistence/draft_persistence.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/notify.hpp"

namespace sorvane::draft_persistence::fakes {

// What one call does.
struct Step {
  enum class Kind : std::uint8_t { Ok, Fail, Hang, Throw };
  Kind kind = Kind::Ok;
  DraftWriteError error;  // the write's failure

  static Step ok() { return {}; }
  static Step code(std::string text) { return {Kind::Fail, {DraftWriteError::Kind::Database, std::move(text), "x"}}; }
  static Step pool_timeout() { return {Kind::Fail, {DraftWriteError::Kind::PoolTimeout, std::nullopt, "x"}}; }
  static Step fail() { return {Kind::Fail, {}}; }
  static Step hang() { return {Kind::Hang, {}}; }
  static Step panic() { return {Kind::Throw, {}}; }
};

// A row as this stand-in builds it.
struct Row {
  ids::Uuid id;
  WallTime created_at;
};

class FakePersistence final : public DraftPersistence {
 public:
  // Scripts of the coming calls; an empty script means Ok.
  void script_seals(std::vector<Step> steps) { push(seals_, std::move(steps)); }
  void script_writes(std::vector<Step> steps) { push(writes_, std::move(steps)); }

  // The ids of the rows written, in order, one value per write.
  async::Channel<ids::Uuid> written = async::Channel<ids::Uuid>::create(1024);
  // One value per write tried.
  async::Channel<int> calls = async::Channel<int>::create(1024);
  std::vector<RewardEvidence> evidence;
  std::vector<WallTime> created_at;
  int write_calls = 0;

  boost::asio::awaitable<std::expected<SealedDraftTexts, std::string>> seal_draft_texts(std::string_view,
                                                                                        std::string_view) override {
    Step step = next(seals_);
    if (step.kind == Step::Kind::Hang) co_await never_.notified();
    if (step.kind == Step::Kind::Fail) co_return std::unexpected(std::string("no active data key"));
    co_return SealedDraftTexts{};
  }
  DraftRow build_app_usage_row(const ids::Uuid& event_id, const ids::Uuid&, const FocusDraft&, SealedDraftTexts,
                               WallTime at) override {
    return Row{event_id, at};
  }
  boost::asio::awaitable<std::expected<void, DraftWriteError>> commit_focus_draft(
      const DraftRow& row, const FocusDraft&, const std::optional<RewardEvidence>& e) override {
    Step step = next(writes_);
    {
      std::lock_guard lock(mutex_);
      ++write_calls;
    }
    (void)calls.sender.try_send(write_calls);
    if (step.kind == Step::Kind::Hang) co_await never_.notified();
    if (step.kind == Step::Kind::Throw) throw std::runtime_error("write panicked");
    if (step.kind == Step::Kind::Fail) co_return std::unexpected(step.error);
    const Row& r = std::any_cast<const Row&>(row);
    {
      std::lock_guard lock(mutex_);
      if (e) evidence.push_back(*e);
      created_at.push_back(r.created_at);
    }
    (void)written.sender.try_send(r.id);
    co_return std::expected<void, DraftWriteError>{};
  }
  // The classification of the database layer's errors, as the assembly
  // gives it: the primary code of an engine code text.
  DraftFailureCategory classify_draft_write_error(const DraftWriteError& error) override {
    if (error.kind == DraftWriteError::Kind::PoolTimeout) return DraftFailureCategory::SqliteBusy;
    if (error.kind != DraftWriteError::Kind::Database || !error.code) return DraftFailureCategory::SqliteWrite;
    std::string_view text = *error.code;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return DraftFailureCategory::SqliteWrite;
    switch (static_cast<std::uint32_t>(value) & 0xff) {
      case 5:
      case 6: return DraftFailureCategory::SqliteBusy;
      case 19:
      case 20:
      case 25: return DraftFailureCategory::SqliteInvalid;
      default: return DraftFailureCategory::SqliteWrite;
    }
  }

 private:
  static void push(std::deque<Step>& q, std::vector<Step> steps) {
    for (auto& s : steps) q.push_back(std::move(s));
  }
  Step next(std::deque<Step>& q) {
    std::lock_guard lock(mutex_);
    if (q.empty()) return Step::ok();
    Step s = std::move(q.front());
    q.pop_front();
    return s;
  }

  std::mutex mutex_;
  std::deque<Step> seals_;
  std::deque<Step> writes_;
  async::Notify never_;
};

class FakeSpool final : public FocusSpool {
 public:
  void acknowledge_spooled_draft(const ids::Uuid& id) override {
    std::lock_guard lock(mutex_);
    acknowledged_.push_back(id);
  }
  std::vector<ids::Uuid> acknowledged() const {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ids::Uuid> acknowledged_;
};

}  // namespace sorvane::draft_persistence::fakes
