#pragma once

// What a sign-in starts for the history transfers: the restore and the
// local backup share its permit; each ends with its own token.

#include "app/assembly/pieces.hpp"

namespace sorvane::focus::backup {

// Installs the session's backup service and worker and ties the history
// restore to the session; the services are found through the application's
// states.
assembly::HistoryServices start_history_transfers(assembly::HistoryInputs inputs);

}  // namespace sorvane::focus::backup
