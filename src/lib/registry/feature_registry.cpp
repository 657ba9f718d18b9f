#include "lib/registry/feature_registry.hpp"

#include "lib/router/command_table.hpp"

#include <algorithm>

namespace sorvane::registry {
namespace {

std::string owned(std::string_view what, std::string_view feature) {
  std::string text(what);
  text += " (";
  text += feature;
  text += ")";
  return text;
}

}  // namespace

void Feature::add_state(int number, std::string_view name, std::type_index type, StateBuilder build) {
  auto& states = registry_.states_;
  auto same_number = std::ranges::find(states, number, &StateEntry::number);
  if (same_number != states.end()) {
    registry_.refusals_.push_back("process state " + std::to_string(number) + " is taken twice: " +
                                  owned(same_number->name, same_number->feature) + " and " + owned(name, name_));
    return;
  }
  auto same_type = std::ranges::find(states, type, &StateEntry::type);
  if (same_type != states.end()) {
    registry_.refusals_.push_back("process state " + std::string(name) + " is registered twice: at " +
                                  owned(std::to_string(same_type->number), same_type->feature) + " and at " +
                                  owned(std::to_string(number), name_));
    return;
  }
  auto at = std::ranges::upper_bound(states, number, {}, &StateEntry::number);
  states.insert(at, StateEntry{number, std::string(name), name_, type, std::move(build)});
}

void Feature::command(router::Binding binding) {
  const std::size_t row = binding.row;
  if (row >= router::kCommandCount) {
    registry_.refusals_.push_back("a command binding of " + name_ + " names no command");
    return;
  }
  if (!registry_.commands_->add(std::move(binding))) {
    registry_.refusals_.push_back("command `" + std::string(router::kCommands[row].name) + "` is bound twice: by " +
                                  registry_.command_owners_[row] + " and by " + name_);
    return;
  }
  registry_.command_owners_[row] = name_;
}

void Feature::migration(std::string_view name, int order, MigrationFn run) {
  registry_.add_step(registry_.migrations_, "migration", {std::string(name), order, name_, std::move(run)});
}

void Feature::loop(std::string_view name, int order, LoopFn run) {
  registry_.add_step(registry_.loops_, "background loop", {std::string(name), order, name_, std::move(run)});
}

void Feature::teardown_step(std::string_view name, int order, TeardownFn run) {
  registry_.add_step(registry_.teardown_steps_, "teardown step", {std::string(name), order, name_, std::move(run)});
}

void Feature::refuse(std::string text) { registry_.refusals_.push_back(std::move(text) + " (" + name_ + ")"); }

const Step<LoopFn>* FeatureSteps::loop(std::string_view name) const {
  auto it = std::ranges::find(loops, name, &Step<LoopFn>::name);
  return it == loops.end() ? nullptr : &*it;
}

const Step<TeardownFn>* FeatureSteps::teardown_step(std::string_view name) const {
  auto it = std::ranges::find(teardown_steps, name, &Step<TeardownFn>::name);
  return it == teardown_steps.end() ? nullptr : &*it;
}

FeatureRegistry::FeatureRegistry() : commands_(std::make_shared<router::CommandSet>()) {}

void FeatureRegistry::add(std::string_view feature, const std::function<void(Feature&)>& register_feature) {
  Feature handle(*this, feature);
  register_feature(handle);
}

template <class Fn>
void FeatureRegistry::add_step(std::vector<Step<Fn>>& steps, std::string_view kind, Step<Fn> step) {
  const std::string kind_text(kind);
  if (auto same = std::ranges::find(steps, step.order, &Step<Fn>::order); same != steps.end()) {
    refusals_.push_back(kind_text + " order " + std::to_string(step.order) + " is taken twice: " +
                        owned(same->name, same->feature) + " and " + owned(step.name, step.feature));
    return;
  }
  if (auto same = std::ranges::find(steps, step.name, &Step<Fn>::name); same != steps.end()) {
    refusals_.push_back(kind_text + " `" + step.name + "` is registered twice: by " + same->feature + " and by " +
                        step.feature);
    return;
  }
  auto at = std::ranges::upper_bound(steps, step.order, {}, &Step<Fn>::order);
  steps.insert(at, std::move(step));
}

std::expected<void, std::string> FeatureRegistry::check() const {
  if (refusals_.empty()) return {};
  std::string text;
  for (const std::string& refusal : refusals_) {
    if (!text.empty()) text += "; ";
    text += refusal;
  }
  return std::unexpected(std::move(text));
}

std::expected<void, std::string> FeatureRegistry::register_states(platform::StateRegistry& states,
                                                                  const SetupInputs& inputs, int first,
                                                                  int last) const {
  if (auto sound = check(); !sound) return sound;
  // A later call finds it registered and keeps the first.
  states.manage(FeatureSteps{loops_, teardown_steps_});
  for (const StateEntry& entry : states_) {
    if (entry.number < first || entry.number > last) continue;
    if (auto built = entry.build(states, inputs); !built) return built;
  }
  return {};
}

}  // namespace sorvane::registry
