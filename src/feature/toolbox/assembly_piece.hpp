#pragma once
// The toolbox part of post-login assembly: the seeded engine, the context
// and the runtime of "toolbox.sync" and "toolbox.engine", prepared for the
// assembly to publish.

#include <memory>

#include "app/assembly/pieces.hpp"

namespace sorvane::toolbox {

std::shared_ptr<assembly::ToolboxPiece> new_toolbox_piece();

}  // namespace sorvane::toolbox
