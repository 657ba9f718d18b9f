#pragma once
// The eighteen supervised tasks of a signed-in session: who starts each, its
// restart policy, its entry in the session's task list, and the one routine
// that starts a task. A feature gives a task's job by name
// (register_job); a task whose job no feature registered is not started.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/mod/session_scope.hpp"
#include "app/supervise/loop_context.hpp"
#include "app/supervise/session_inputs.hpp"
#include "app/supervise/supervisor.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/task.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::supervise {

// Who starts a task: post-login assembly, or the session commit action that
// publishes a feature's runtime.
enum class Starter : std::uint8_t { Assembly, ActivityTags, Notes, Calendar, Toolbox };

struct TaskRow {
  std::string_view name;
  bool restart_on_return = false;
  Starter starter = Starter::Assembly;
  // The session task list's kind (assembly's tasks only; join_group false).
  std::uint8_t kind = 0;
  // Runs behind its mailbox (one of the session inputs, by the task's name).
  bool mailbox = false;
  // Its give-up emits "focus:tracking_failed" with the reason.
  bool reports_give_up = false;
};

// Assembly's eleven in the order it starts them, then the commit actions'
// tasks, each action's in the order it starts them.
std::span<const TaskRow> supervised_tasks();
const TaskRow* find_supervised_task(std::string_view name);

// Registers a task's job with the feature registry; a name that is not a
// supervised task is refused like any other registration fault.
void register_job(registry::Feature& f, std::string_view task, registry::LoopFn job);

struct SessionStart {
  // The shared runtime.
  boost::asio::any_io_executor executor;
  std::shared_ptr<const SessionInputs> inputs;
  // The jobs the features registered.
  std::shared_ptr<const registry::FeatureSteps> jobs;
};

// Starts `row`'s supervisor with a handle on `token` (the factory gets
// another), or nothing when no job is registered for it.
std::optional<async::TaskHandle> start_supervised_task(const SessionStart& start, const TaskRow& row,
                                                       const async::CancellationToken& token);

// Assembly's eleven, in order: each gets a child of `session_token` and its
// handle is registered in `scope` at once. Returns the tokens of the started
// tasks by name (the focus runtime keeps four of them).
std::map<std::string_view, async::CancellationToken> start_assembly_tasks(
    const SessionStart& start, session::SessionScope& scope, const async::CancellationToken& session_token);

// One commit action's tasks, in order, all on the runtime's token; the action
// keeps the handles in the runtime it publishes.
std::vector<async::TaskHandle> start_feature_tasks(const SessionStart& start, Starter starter,
                                                   const async::CancellationToken& runtime_token);

}  // namespace sorvane::supervise
