#include "feature/toolbox/assembly_piece.hpp"

#include <mutex>
#include <utility>

#include "app/assembly/slot_publication.hpp"
#include "feature/toolbox/mod.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::toolbox {

namespace asio = boost::asio;

namespace {

class ToolboxAssembly final : public assembly::ToolboxPiece {
 public:
  // Only a context this piece published can be in the slot, so the slot
  // known from the last preparation is the one to read or empty.
  asio::awaitable<void> clear_context_slot() override {
    if (auto slot = state_slot()) co_await empty_toolbox_context(*slot);
  }

  asio::awaitable<std::optional<ids::Uuid>> context_user() override {
    auto slot = state_slot();
    if (!slot) co_return std::nullopt;
    auto held = co_await slot->read();
    if (!held) co_return std::nullopt;
    co_return held->user_id;
  }

  asio::awaitable<assembly::Prepared> prepare(assembly::FeatureInputs inputs) override {
    const assembly::SessionContext& session = *inputs.session;
    platform::Shell& app = session.app();
    auto state = app.states().try_get<ToolboxStateSlot>();
    auto runtime = app.states().try_get<ToolboxRuntimeSlot>();
    if (!state || !runtime) co_return assembly::Prepared{};
    {
      std::lock_guard lock(mutex_);
      state_slot_ = state;
    }
    auto context = co_await prepare_toolbox(ToolboxPreparation{
        &app, session.gate(), inputs.handles, session.user, inputs.device, session.clock, inputs.pool, inputs.adapter,
        inputs.transport,
        [tokens = assembly::make_token_source(inputs.session)]() -> asio::awaitable<std::optional<std::string>> {
          auto token = co_await tokens();
          co_return token ? std::optional(std::move(*token)) : std::nullopt;
        }});
    if (!context) co_return assembly::Prepared{};
    co_return assembly::Prepared{std::make_unique<assembly::SlotPairPublication<ToolboxRuntimeSlot, ToolboxStateSlot>>(
                                     runtime, state, std::move(*context), &toolbox_runtime,
                                     [](ToolboxRuntime old) {
                                       return assembly::LeftInSlots{{old.token}, std::move(old.tasks)};
                                     }),
                                 std::nullopt};
  }

 private:
  std::shared_ptr<ToolboxStateSlot> state_slot() {
    std::lock_guard lock(mutex_);
    return state_slot_;
  }

  std::mutex mutex_;
  std::shared_ptr<ToolboxStateSlot> state_slot_;
};

}  // namespace

std::shared_ptr<assembly::ToolboxPiece> new_toolbox_piece() { return std::make_shared<ToolboxAssembly>(); }

}  // namespace sorvane::toolbox
