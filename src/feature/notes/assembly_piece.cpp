#include "feature/notes/assembly_piece.hpp"

#include <mutex>
#include <utility>

#include "app/assembly/slot_publication.hpp"
#include "feature/notes/context.hpp"
#include "feature/notes/sync.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notes {

namespace asio = boost::asio;

namespace {

class NotesAssembly final : public assembly::NotesPiece {
 public:
  // Only a context this piece published can be in the slot, so the slot
  // known from the last preparation is the one to empty.
  asio::awaitable<void> clear_context_slot() override {
    std::shared_ptr<NotesStateSlot> slot;
    {
      std::lock_guard lock(mutex_);
      slot = state_slot_;
    }
    if (slot) co_await slot->clear();
  }

  asio::awaitable<assembly::Prepared> prepare(assembly::FeatureInputs inputs, assembly::Notifier changed) override {
    auto& states = inputs.session->app().states();
    auto state_slot = states.try_get<NotesStateSlot>();
    auto runtime_slot = states.try_get<NotesRuntimeSlot>();
    if (!state_slot || !runtime_slot) co_return assembly::Prepared{};
    {
      std::lock_guard lock(mutex_);
      state_slot_ = state_slot;
    }
    const std::shared_ptr<async::Clock> clock = inputs.session->clock;
    sync::AccessTokenSource access = [tokens = assembly::make_token_source(inputs.session)]()
        -> asio::awaitable<std::optional<std::string>> {
      auto token = co_await tokens();
      co_return token ? std::optional(std::move(*token)) : std::nullopt;
    };
    sync::SyncDriverConfig config = sync::new_sync_driver_config(inputs.pool, std::move(access), inputs.token, clock);
    std::shared_ptr<sync::SyncSignals> signals = config.signals;
    if (auto flag = states.try_get<NotesActiveFlag>(); flag && flag->value->load()) signals->set_active(true);
    auto cell = std::make_shared<NotesSyncJobCell>();
    cell->set(std::make_shared<NotesSyncJob>(
        NotesSyncJob{config, notes_sync_feature({inputs.transport, inputs.device, std::move(changed)})}));
    inputs.handles->manage_shared(std::move(cell));

    NotesContextGeneric context{{inputs.pool, inputs.adapter}, signals, clock, std::make_shared<NoteIds>(clock)};
    co_return assembly::Prepared{
        std::make_unique<assembly::SlotPairPublication<NotesRuntimeSlot, NotesStateSlot>>(
            runtime_slot, state_slot, std::move(context),
            [signals](std::vector<async::TaskHandle> tasks, const async::CancellationToken& token) {
              return NotesRuntime{token, std::move(tasks), signals};
            },
            [](NotesRuntime old) { return assembly::LeftInSlots{{old.token}, std::move(old.tasks)}; }),
        std::nullopt};
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<NotesStateSlot> state_slot_;
};

}  // namespace

std::shared_ptr<assembly::NotesPiece> new_notes_piece() { return std::make_shared<NotesAssembly>(); }

}  // namespace sorvane::notes
