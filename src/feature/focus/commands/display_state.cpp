#include "feature/focus/commands/display_state.hpp"

#include "feature/focus/assembly/tracker_piece.hpp"
#include "feature/focus/model/command_error.hpp"

namespace sorvane::focus::commands {

boost::asio::awaitable<Reply<FocusDisplayState>> read_display_state(const assembly::FocusStateSlot& slot,
                                                                    const DisplayLookup& display) {
  std::optional<FocusDisplayState> state;
  {
    auto guard = co_await slot.read();
    const std::optional<assembly::FocusContext>& ctx = *guard;
    if (ctx) {
      if (auto shown = display ? display() : nullptr)
        state = shown->current_state(ctx->user, ctx->focus_token.is_cancelled());
    }
  }
  if (!state) co_return std::unexpected(json::to_value(cmd_error_focus_not_ready()));
  co_return std::move(*state);
}

boost::asio::awaitable<Reply<FocusDisplayState>> focus_get_current_display_state(
    std::shared_ptr<assembly::FocusStateSlot> slot, std::shared_ptr<assembly::FocusTrackerPiece> tracker) {
  auto assembly = std::dynamic_pointer_cast<focus_assembly::TrackerAssembly>(tracker);
  DisplayLookup lookup;
  if (assembly) lookup = [assembly] { return assembly->displays().current(); };
  co_return co_await read_display_state(*slot, lookup);
}

}  // namespace sorvane::focus::commands
