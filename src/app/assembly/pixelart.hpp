#pragma once
// The pixel-art tables at sign-in, the repair of the local queue (fill counts
// from the masks, states and positions renumbered in queue order) and the
// pixel-art context. Never fails the assembly.

#include <boost/asio/awaitable.hpp>

#include "app/assembly/slots.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::assembly {

// In one immediate transaction; rolled back whole on any failure.
boost::asio::awaitable<db::Result<void>> repair_pixel_queue(const db::Pool& pool);

// Tables, repair, then the context in its slot (emptied when the tables fail).
boost::asio::awaitable<void> assemble_pixelart(const db::Pool& pool, const PixelartStateSlot& slot,
                                               PixelartContext context);

}  // namespace sorvane::assembly
