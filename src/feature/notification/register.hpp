#pragma once

#include "lib/registry/feature_registry.hpp"

namespace sorvane::notification {

// The user stream slot (30) and the notification context slot (31), the
// notification centre and user stream commands, and their teardown.
void register_notification(registry::Feature& f);

}  // namespace sorvane::notification
