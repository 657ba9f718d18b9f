#pragma once
// The publication most features need: a context slot and a runtime slot,
// the new context stored as it is, the runtime built from the started tasks
// and the feature's token, and the runtime they replace handed back to be
// shut down.
//
//   return std::make_unique<SlotPairPublication<NotesRuntimeSlot, NotesStateSlot>>(
//       runtime_slot, state_slot, std::move(context), make_runtime, left_of);
//
// A slot is any type whose write() gives a guard that dereferences to the
// slot's std::optional value.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/assembly/context.hpp"

namespace sorvane::assembly {

template <class RuntimeSlot, class StateSlot>
class SlotPairPublication final : public RuntimePublication {
  template <class Slot>
  using GuardOf = typename decltype(std::declval<const Slot&>().write())::value_type;
  template <class Slot>
  using ValueOf = typename std::remove_cvref_t<decltype(*std::declval<const GuardOf<Slot>&>())>::value_type;

 public:
  using Runtime = ValueOf<RuntimeSlot>;
  using Context = ValueOf<StateSlot>;
  using MakeRuntime = std::function<Runtime(std::vector<async::TaskHandle>, const async::CancellationToken&)>;
  using LeftOf = std::function<LeftInSlots(Runtime)>;

  SlotPairPublication(std::shared_ptr<const RuntimeSlot> runtime_slot, std::shared_ptr<const StateSlot> state_slot,
                      Context context, MakeRuntime make, LeftOf left_of)
      : runtime_slot_(std::move(runtime_slot)),
        state_slot_(std::move(state_slot)),
        context_(std::move(context)),
        make_(std::move(make)),
        left_of_(std::move(left_of)) {}

  boost::asio::awaitable<void> lock_slots() override {
    runtime_guard_.emplace(co_await runtime_slot_->write());
    state_guard_.emplace(co_await state_slot_->write());
  }
  LeftInSlots store(std::vector<async::TaskHandle> tasks, const async::CancellationToken& token) override {
    **state_guard_ = std::move(context_);
    std::optional<Runtime> old = std::exchange(**runtime_guard_, make_(std::move(tasks), token));
    return old ? left_of_(std::move(*old)) : LeftInSlots{};
  }
  void release_slots() override {
    state_guard_.reset();
    runtime_guard_.reset();
  }

 private:
  std::shared_ptr<const RuntimeSlot> runtime_slot_;
  std::shared_ptr<const StateSlot> state_slot_;
  Context context_;
  MakeRuntime make_;
  LeftOf left_of_;
  std::optional<GuardOf<RuntimeSlot>> runtime_guard_;
  std::optional<GuardOf<StateSlot>> state_guard_;
};

}  // namespace sorvane::assembly
