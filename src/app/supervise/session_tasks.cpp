#include "app/supervise/session_tasks.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "kernel/json/value.hpp"
#include "kernel/result/discard.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::supervise {

namespace asio = boost::asio;

namespace {

using enum Starter;

constexpr std::array<TaskRow, 18> kTasks{{
    {"focus.poll", true, Assembly, 10, false, true},
    {"focus.sync", true, Assembly, 30},
    {"focus.reward_upload", false, Assembly, 31},
    {"room.focus_evidence_upload", false, Assembly, 32},
    {"room.membership_reconciliation", false, Assembly, 34},
    {"community.creation_record_upload", false, Assembly, 35},
    {"social.public_focus_app_upload", false, Assembly, 35},
    {"room.focus_uplink", false, Assembly, 40, true},
    {"room.keepalive", false, Assembly, 43},
    {"friend.uplink", false, Assembly, 41, true},
    {"telemetry.remote_bundle", false, Assembly, 44},
    {"activity_tags.sync", true, ActivityTags},
    {"notes.sync", true, Notes},
    {"calendar.sync", true, Calendar},
    {"calendar.reminders", false, Calendar},
    {"calendar.progress_links", false, Calendar},
    {"toolbox.sync", true, Toolbox},
    {"toolbox.engine", false, Toolbox, 0, true},
}};

int order_of(const TaskRow& row) { return static_cast<int>(&row - kTasks.data()) + 1; }

// One run: a fresh context over the shared inputs, behind the task's mailbox
// where it has one.
asio::awaitable<TaskExit> run_job_once(const TaskRow& row, std::shared_ptr<const SessionInputs> inputs,
                                       async::CancellationToken token, registry::LoopFn job) {
  registry::LoopContext ctx;
  ctx.task = row.name;
  ctx.app = inputs->lease.app;
  ctx.token = std::move(token);
  ctx.session = inputs;
  auto mailbox = row.mailbox ? inputs->mailboxes.find(row.name) : inputs->mailboxes.end();
  if (mailbox != inputs->mailboxes.end()) {
    co_await mailbox->second->run(ctx, job);
  } else {
    co_await job(ctx);
  }
  co_return ctx.exit;
}

std::optional<GiveUpAction> give_up_of(const TaskRow& row, const SessionInputs& inputs) {
  if (!row.reports_give_up) return std::nullopt;
  platform::Shell* app = inputs.lease.app;
  return GiveUpAction{inputs.lease.commit_gate, [app](std::string_view reason) {
                        if (app == nullptr) return;
                        result::discard(app->emit_all("focus:tracking_failed", json::Value(std::string(reason))),
                                        "a failed emit of the give-up is dropped");
                      }};
}

}  // namespace

std::span<const TaskRow> supervised_tasks() { return kTasks; }

const TaskRow* find_supervised_task(std::string_view name) {
  auto it = std::ranges::find(kTasks, name, &TaskRow::name);
  return it == kTasks.end() ? nullptr : &*it;
}

void register_job(registry::Feature& f, std::string_view task, registry::LoopFn job) {
  const TaskRow* row = find_supervised_task(task);
  if (row == nullptr) {
    f.refuse("no supervised task is named `" + std::string(task) + "`");
    return;
  }
  f.loop(row->name, order_of(*row), std::move(job));
}

std::optional<async::TaskHandle> start_supervised_task(const SessionStart& start, const TaskRow& row,
                                                       const async::CancellationToken& token) {
  const registry::Step<registry::LoopFn>* step = start.jobs ? start.jobs->loop(row.name) : nullptr;
  if (step == nullptr) return std::nullopt;
  SupervisorEnv env{start.executor, start.inputs->clock, give_up_of(row, *start.inputs)};
  JobFactory factory = [&row, inputs = start.inputs, token, job = step->run] {
    return run_job_once(row, inputs, token, job);
  };
  return spawn_supervised(std::move(env), row.name, token, session_policy(row.restart_on_return),
                          std::move(factory));
}

std::map<std::string_view, async::CancellationToken> start_assembly_tasks(
    const SessionStart& start, session::SessionScope& scope, const async::CancellationToken& session_token) {
  std::map<std::string_view, async::CancellationToken> tokens;
  for (const TaskRow& row : kTasks) {
    if (row.starter != Assembly) continue;
    async::CancellationToken token = session_token.child();
    auto handle = start_supervised_task(start, row, token);
    if (!handle) continue;
    session::register_session_task(scope, std::move(*handle), row.kind, false);
    tokens.emplace(row.name, std::move(token));
  }
  return tokens;
}

std::vector<async::TaskHandle> start_feature_tasks(const SessionStart& start, Starter starter,
                                                   const async::CancellationToken& runtime_token) {
  std::vector<async::TaskHandle> handles;
  for (const TaskRow& row : kTasks) {
    if (row.starter != starter) continue;
    if (auto handle = start_supervised_task(start, row, runtime_token)) handles.push_back(std::move(*handle));
  }
  return handles;
}

}  // namespace sorvane::supervise
