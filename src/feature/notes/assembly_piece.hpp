#pragma once
// The notes part of post-login assembly: the notes context and the runtime
// of "notes.sync", prepared for the assembly to publish.

#include <memory>

#include "app/assembly/pieces.hpp"

namespace sorvane::notes {

std::shared_ptr<assembly::NotesPiece> new_notes_piece();

}  // namespace sorvane::notes
