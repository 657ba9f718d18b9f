#include "app/mod/session_scope.hpp"

#include <utility>

namespace sorvane::session {

void SessionScope::add(SessionTaskEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

SessionTaskGroups SessionScope::drain() {
  std::vector<SessionTaskEntry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entries_);
  }
  SessionTaskGroups groups;
  for (SessionTaskEntry& e : taken) {
    (e.join_group ? groups.second : groups.first).push_back(std::move(e));
  }
  return groups;
}

bool SessionScope::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::size_t SessionScope::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void register_session_task(SessionScope& scope, async::TaskHandle handle, std::uint8_t kind, bool join_group) {
  scope.add(SessionTaskEntry{std::move(handle), kind, join_group});
}

SessionTaskGroups drain_session_tasks(SessionScope& scope) { return scope.drain(); }

}  // namespace sorvane::session
