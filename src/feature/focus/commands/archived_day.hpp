#pragma once

// "focus_restore_archived_records_day": one business day (UTC+8) fetched
// from the service's archive, checked strictly and stored with its final
// marker; a day still being prepared answers its state and when to ask
// again, storing nothing.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/model/reply_forms.hpp"

namespace sorvane::focus::commands {

boost::asio::awaitable<Reply<ArchivedDayRestoreReply>> focus_restore_archived_records_day(
    std::shared_ptr<FocusContextSource> slot, std::string business_date);

}  // namespace sorvane::focus::commands
