#pragma once
// Session commit actions: the last, synchronous step of work that a signed-in
// session started. The action hands over a result, writes session state or
// emits an event, and runs only while that session is still current: the
// session's commit gate runs it at most once, under the lease registry's
// mutex, so it can never run during or after the session's teardown.
//
//   auto reply = token::commit_for_session(ctx.commit_gate, [r = std::move(prepared)]() mutable {
//     return std::move(r);
//   });
//   if (!reply) co_return std::unexpected(session_switched_error());
//
//   bool ran = token::commit_for_session(gate, [&cache, prefs = std::move(prefs)]() mutable {
//     cache.replace(std::move(prefs));
//   });
//
// Actions must be short: no waiting, no other task, no gate (the registry's
// mutex is not re-entrant). Whatever an unrun action captured is released,
// unchanged, after the gate has let go of its mutex.

#include <concepts>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace sorvane::token {

// What the gate needs to offer: run the callable while the session is
// current, and say whether it did.
template <class G>
concept SessionGate = requires(const G& gate, void (*action)()) {
  { gate.run_if_current(action) } -> std::convertible_to<bool>;
};

inline constexpr const char* kCommitActionRunsOnceText = "session commit action runs once";

// An action's result slot: the value, or for an action without one a flag
// saying whether it ran.
template <class R>
using CommitOut = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// One gate call's view of the caller's slots. Lives on the caller's stack.
template <class F>
class SessionCommitAction {
 public:
  using Result = std::invoke_result_t<F&&>;

  SessionCommitAction(CommitOut<Result>& out, std::optional<F>& pending) : out_(out), pending_(pending) {}
  SessionCommitAction(const SessionCommitAction&) = delete;
  SessionCommitAction& operator=(const SessionCommitAction&) = delete;

  // Runs the action once; a second call is a programming error that fails
  // the calling task.
  void invoke() {
    if (!pending_) throw std::logic_error(kCommitActionRunsOnceText);
    F action = std::move(*pending_);
    pending_.reset();
    if constexpr (std::is_void_v<Result>) {
      std::move(action)();
      out_ = true;
    } else {
      out_.emplace(std::move(action)());
    }
  }
  void operator()() { invoke(); }

 private:
  CommitOut<Result>& out_;
  std::optional<F>& pending_;
};

// Runs `action` through the gate. The result when it ran (for an action
// without one: true), none (false) when the session is no longer current.
template <SessionGate G, class F>
  requires std::invocable<F&&>
CommitOut<std::invoke_result_t<F&&>> commit_for_session(const G& gate, F action) {
  using Result = std::invoke_result_t<F&&>;
  std::optional<F> pending(std::move(action));
  CommitOut<Result> out{};
  SessionCommitAction<F> commit(out, pending);
  gate.run_if_current(commit);
  return out;
}

// Whether the gate's session is still current (an action that does nothing).
template <SessionGate G>
bool session_is_current(const G& gate) {
  return gate.run_if_current([] {});
}

}  // namespace sorvane::token
