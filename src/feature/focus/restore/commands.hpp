#pragma once

// The history-restore commands of the pages: start over a range of business
// days, resume, pause, cancel and read the job. Each answers with the whole
// job, so the page redraws its progress from the reply alone.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/range_reads.hpp"
#include "feature/focus/restore/service.hpp"

namespace sorvane::focus::restore {

template <class T>
using Reply = commands::Reply<T>;
using Slot = std::shared_ptr<commands::FocusContextSource>;
using Services = std::shared_ptr<HistoryRestoreServices>;

boost::asio::awaitable<Reply<HistoryRestoreJob>> focus_history_restore_start(Slot slot, Services services,
                                                                             std::string from_date,
                                                                             std::string through_date);
boost::asio::awaitable<Reply<HistoryRestoreJob>> focus_history_restore_resume(Slot slot, Services services,
                                                                              std::string job_id);
boost::asio::awaitable<Reply<HistoryRestoreJob>> focus_history_restore_pause(Slot slot, Services services,
                                                                             std::string job_id);
boost::asio::awaitable<Reply<HistoryRestoreJob>> focus_history_restore_cancel(Slot slot, Services services,
                                                                              std::string job_id);
// Null without a job.
boost::asio::awaitable<Reply<std::optional<HistoryRestoreJob>>> focus_history_restore_get(Slot slot,
                                                                                        Services services);

}  // namespace sorvane::focus::restore
