#pragma once
// Where each feature registers itself: its process states with their fixed
// order numbers, its commands, its migrations, background loops and teardown
// steps. A feature does it in one function of its own directory,
//
//   void register_notes(registry::Feature& f) {
//     f.state<NotesStateSlot>(39, "NotesStateSlot");
//     f.state<NotesActiveFlag>(41, "NotesActiveFlag");
//     f.command(router::task<"notes_list">(&notes_list, router::state<NotesStateSlot>("slot")));
//   }
//
// and the build's list of features (lib/setup/features.cpp) names that
// function once. Setup registers the states in number order and binds the
// commands. A number, a state's type, a command, or a step's name or order
// taken twice is refused: setup then stops with the registry's error before
// any state is registered.
//
// This lives in lib, beside the router whose command bindings it gathers and
// the setup that runs it; features already build on the router, and the
// lifecycle in app that will run the loops and teardown steps reads them here.

#include "app/mod/auth_lifecycle.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/result/try.hpp"
#include "lib/router/command.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/shell/state_registry.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::vault {
class StrongholdSecretStore;
}
namespace sorvane::token {
class TokenSession;
}
namespace sorvane::setup {
class UpdateTriggerRegistrations;
}

namespace sorvane::registry {

// What setup has built before it registers the states; a state's builder
// takes what it needs from here.
struct SetupInputs {
  std::shared_ptr<transport::HttpAuthTransport> transport;
  std::shared_ptr<vault::StrongholdSecretStore> vault;
  session::AuthLifecycleWord auth_lifecycle;
  // Where the process keeps its files, and the runtime's blocking pool
  // (none where no runtime runs).
  platform::KnownFolders folders;
  std::optional<async::BlockingPool> blocking;
  // Made by the later stretches of setup, before the states that hold them
  // are registered.
  std::shared_ptr<token::TokenSession> tokens;
  std::shared_ptr<setup::UpdateTriggerRegistrations> trigger_registrations;
};

// Builds one state and registers it in the shell's table.
using StateBuilder = std::function<std::expected<void, std::string>(platform::StateRegistry&, const SetupInputs&)>;

struct StateEntry {
  int number = 0;
  std::string name;
  std::string feature;
  std::type_index type;
  StateBuilder build;
};

// What a step is run with. The machinery that runs each kind defines its
// context: the supervisor's task table runs the loops (app/supervise, where a
// loop's name is its task's name) and the account teardown runs the teardown
// steps (app/teardown, where a step's name is its reset row's name).
struct MigrationContext;
struct LoopContext;
struct TeardownContext;

using MigrationFn = std::function<boost::asio::awaitable<std::expected<void, std::string>>(MigrationContext&)>;
using LoopFn = std::function<boost::asio::awaitable<void>(LoopContext&)>;
using TeardownFn = std::function<boost::asio::awaitable<void>(TeardownContext&)>;

template <class Fn>
struct Step {
  std::string name;
  int order = 0;
  std::string feature;
  Fn run;
};

// The registered loops and teardown steps, each in its own order, for the
// lifecycle code that runs them: registering the states registers this too,
// as a process state of its own.
struct FeatureSteps {
  std::vector<Step<LoopFn>> loops;
  std::vector<Step<TeardownFn>> teardown_steps;

  const Step<LoopFn>* loop(std::string_view name) const;
  const Step<TeardownFn>* teardown_step(std::string_view name) const;
};

class FeatureRegistry;

namespace detail {
// A builder's result, failing or not, as one kind.
template <class V>
std::expected<V, std::string> as_expected(V value) {
  return value;
}
template <class V>
std::expected<V, std::string> as_expected(std::expected<V, std::string> value) {
  return value;
}
}  // namespace detail

// What one feature's registration function is given: everything it adds is
// recorded under the feature's name.
class Feature {
 public:
  // A state that starts as T{}: a slot, slot wrapper, flag, async lock,
  // guarded record, or a plain value built by its default constructor.
  template <class T>
  void state(int number, std::string_view name) {
    state<T>(number, name, [](const SetupInputs&) { return T{}; });
  }

  // A state built from setup's inputs: `build` returns T, or
  // std::expected<T, std::string> when building can fail (setup then stops
  // with that text, and no later state is registered).
  template <class T, class Build>
  void state(int number, std::string_view name, Build build) {
    add_built<T, false>(number, name, std::move(build));
  }

  // A service: an object that others already share, registered as a further
  // pointer to it. `build` returns std::shared_ptr<T> (null: nothing is
  // registered) or std::expected of one.
  template <class T, class Build>
  void service(int number, std::string_view name, Build build) {
    add_built<T, true>(number, name, std::move(build));
  }

  void command(router::Binding binding);

  void migration(std::string_view name, int order, MigrationFn run);
  void loop(std::string_view name, int order, LoopFn run);
  void teardown_step(std::string_view name, int order, TeardownFn run);

  // Records a refusal of this feature's (for helpers that check what a
  // feature registers through them); setup then stops like on any other.
  void refuse(std::string text);

 private:
  friend class FeatureRegistry;
  Feature(FeatureRegistry& registry, std::string_view name) : registry_(registry), name_(name) {}

  template <class T, bool kShared, class Build>
  void add_built(int number, std::string_view name, Build build) {
    add_state(number, name, typeid(T),
              [build = std::move(build)](platform::StateRegistry& states,
                                         const SetupInputs& inputs) -> std::expected<void, std::string> {
                auto built = SORVANE_TRY(detail::as_expected(build(inputs)));
                if constexpr (kShared) {
                  states.manage_shared<T>(std::move(built));
                } else {
                  states.manage<T>(std::move(built));
                }
                return {};
              });
  }

  void add_state(int number, std::string_view name, std::type_index type, StateBuilder build);

  FeatureRegistry& registry_;
  std::string name_;
};

class FeatureRegistry {
 public:
  FeatureRegistry();

  // Runs one feature's registration function under the feature's name.
  void add(std::string_view feature, const std::function<void(Feature&)>& register_feature);

  // Fails with every refusal, one sentence each, when something was taken
  // twice.
  std::expected<void, std::string> check() const;

  // Builds and registers the states numbered `first` to `last`, in number
  // order; stops at the first that fails, with its text. Registers nothing
  // while check() fails. The first call also registers FeatureSteps.
  std::expected<void, std::string> register_states(platform::StateRegistry& states, const SetupInputs& inputs,
                                                   int first, int last) const;

  // In number order.
  std::span<const StateEntry> states() const { return states_; }
  // The bodies bound to the command table.
  std::shared_ptr<const router::CommandSet> commands() const { return commands_; }
  // Each in its own order.
  std::span<const Step<MigrationFn>> migrations() const { return migrations_; }
  std::span<const Step<LoopFn>> loops() const { return loops_; }
  std::span<const Step<TeardownFn>> teardown_steps() const { return teardown_steps_; }

 private:
  friend class Feature;

  template <class Fn>
  void add_step(std::vector<Step<Fn>>& steps, std::string_view kind, Step<Fn> step);

  std::vector<StateEntry> states_;
  std::shared_ptr<router::CommandSet> commands_;
  std::unordered_map<std::size_t, std::string> command_owners_;  // by row
  std::vector<Step<MigrationFn>> migrations_;
  std::vector<Step<LoopFn>> loops_;
  std::vector<Step<TeardownFn>> teardown_steps_;
  std::vector<std::string> refusals_;
};

}  // namespace sorvane::registry
