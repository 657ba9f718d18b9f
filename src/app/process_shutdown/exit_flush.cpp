#include "app/process_shutdown/exit_flush.hpp"

#include <algorithm>
#include <thread>
#include <tuple>

namespace sorvane::process_shutdown {

namespace {

struct ProcessSteps {
  std::mutex mutex;
  std::vector<std::tuple<int, std::string, std::function<void()>>> steps;
};
ProcessSteps& process_steps() {
  static ProcessSteps steps;
  return steps;
}

}  // namespace

void add_process_exit_step(int order, std::string name, std::function<void()> step) {
  ProcessSteps& p = process_steps();
  std::lock_guard lock(p.mutex);
  std::erase_if(p.steps, [&](const auto& s) { return std::get<1>(s) == name; });
  p.steps.emplace_back(order, std::move(name), std::move(step));
}

ExitFlush::ExitFlush() : state_(std::make_shared<State>()) {}

void ExitFlush::add(int order, std::string name, std::function<void()> step) {
  std::lock_guard lock(state_->mutex);
  if (state_->started) return;
  Step added{order, std::move(name), std::move(step)};
  auto at = std::upper_bound(state_->steps.begin(), state_->steps.end(), order,
                             [](int o, const Step& s) { return o < s.order; });
  state_->steps.insert(at, std::move(added));
}

std::vector<std::string> ExitFlush::step_names() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> names;
  for (const Step& s : state_->steps) names.push_back(s.name);
  return names;
}

bool ExitFlush::run_once(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) {
    state_->started = true;
    // The steps run on a thread of their own so that a step that hangs
    // cannot hold the exit past its limit; the thread owns what it uses.
    std::thread([state = state_] {
      std::vector<Step> steps;
      {
        std::lock_guard hold(state->mutex);
        steps = state->steps;
      }
      {
        ProcessSteps& p = process_steps();
        std::lock_guard hold(p.mutex);
        for (const auto& [order, name, run] : p.steps) steps.push_back(Step{order, name, run});
      }
      std::ranges::stable_sort(steps, {}, &Step::order);
      for (Step& step : steps) step.run();
      std::lock_guard hold(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    }).detach();
  }
  return state_->done_cv.wait_for(lock, limit, [&] { return state_->done; });
}

}  // namespace sorvane::process_shutdown
