#pragma once
// The notification part of post-login assembly: the notification context,
// the user stream's start and its connection state.

#include <memory>

#include "app/assembly/pieces.hpp"

namespace sorvane::notification {

std::shared_ptr<assembly::NotificationPiece> new_notification_piece();

}  // namespace sorvane::notification
