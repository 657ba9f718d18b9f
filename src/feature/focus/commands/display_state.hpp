#pragma once

// What the tracker shows at this moment: the application in front, its time
// today and the tracker's own verdict on it.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/assembly/pieces.hpp"
#include "app/assembly/slots.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/engine/display.hpp"

namespace sorvane::focus::commands {

// The display of the session being tracked; null when there is none.
using DisplayLookup = std::function<std::shared_ptr<const FocusDisplay>()>;

// The signed-in account's display state, or "not_ready" when nobody is
// signed in, the session is closing or the display is another account's.
// The slot's read side is held only while the state is copied.
boost::asio::awaitable<Reply<FocusDisplayState>> read_display_state(const assembly::FocusStateSlot& slot,
                                                                    const DisplayLookup& display);

boost::asio::awaitable<Reply<FocusDisplayState>> focus_get_current_display_state(
    std::shared_ptr<assembly::FocusStateSlot> slot, std::shared_ptr<assembly::FocusTrackerPiece> tracker);

}  // namespace sorvane::focus::commands
