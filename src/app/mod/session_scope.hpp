#pragma once
// The task list of one signed-in session. Post-login assembly registers its
// background tasks here; the teardown drains the list and joins the tasks.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/async/task.hpp"

namespace sorvane::session {

struct SessionTaskEntry {
  async::TaskHandle handle;
  // What the task is; the registering code chooses the codes.
  std::uint8_t kind = 0;
  // Which group the entry is returned in when the list is drained.
  bool join_group = false;
};

// Entries split by `join_group`, each group in registration order.
struct SessionTaskGroups {
  std::vector<SessionTaskEntry> first;   // join_group false
  std::vector<SessionTaskEntry> second;  // join_group true
};

// Shared between the lease registry and the session's RuntimeLease; its own
// mutex is only ever taken after the registry's, never the other way.
class SessionScope {
 public:
  SessionScope() = default;
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

  void add(SessionTaskEntry entry);
  // Takes every entry out, leaving the list empty.
  SessionTaskGroups drain();
  bool empty() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SessionTaskEntry> entries_;
};

// Appends one entry. It does not look at whether the session has ended: a
// task registered after its scope was closed is in no join, so its token
// (a child of the session's, already cancelled) is what stops it.
void register_session_task(SessionScope& scope, async::TaskHandle handle, std::uint8_t kind, bool join_group);

SessionTaskGroups drain_session_tasks(SessionScope& scope);

}  // namespace sorvane::session
