#pragma once

// The sync status of the focus records, the sync loop's wake-up and the
// hour at which the user's visual day starts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/model/reply_forms.hpp"
#include "feature/focus/model/restore_forms.hpp"

namespace sorvane::focus::commands {

boost::asio::awaitable<Reply<FocusSyncStatus>> focus_get_sync_status(std::shared_ptr<FocusContextSource> slot);
boost::asio::awaitable<Reply<void>> focus_force_sync(std::shared_ptr<FocusContextSource> slot);
boost::asio::awaitable<Reply<void>> focus_set_visual_day_start(std::shared_ptr<FocusContextSource> slot,
                                                                         std::uint8_t hour);

// The local history backup's pending and stored records.
boost::asio::awaitable<Reply<LocalBackupSummary>> focus_local_backup_summary(std::shared_ptr<FocusContextSource> slot);

// A stored success time: an optional sign and digits, at least 1 and a
// representable instant; else none.
std::optional<std::string> last_success_text(const std::optional<std::string>& stored);

}  // namespace sorvane::focus::commands
