#pragma once
// The stored timer configuration ("toolbox_timer_config" in "meta") and the
// names of the service's verdicts on pushed records.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "feature/toolbox/engine/types.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sync/feature.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kTimerConfigKey = "toolbox_timer_config";
inline constexpr std::string_view kTimerRuntimeKey = "toolbox_timer_runtime";
inline constexpr std::string_view kPullRevisionKey = "toolbox_pull_revision";
inline constexpr std::string_view kDbLogTarget = "sorvane_client_lib::feature::toolbox::db::queries";

// The whole configuration replaces the stored one.
boost::asio::awaitable<db::Result<void>> save_timer_config(const db::Pool& pool, const TimerConfig& config);

// The stored configuration: the language's defaults when none is stored, the
// Chinese defaults (with a warning) when the stored text does not read.
boost::asio::awaitable<db::Result<TimerConfig>> load_timer_config(const db::Pool& pool, std::uint8_t language);

// One verdict a status: result 1 or 2 accepted; 3 rejected with the
// reason's name (reason 5 stays dirty); anything else stays dirty.
std::vector<sync::Verdict> classify_toolbox_change_statuses(const std::vector<sync::SyncStatus>& statuses);
sync::Verdict toolbox_verdict(const sync::SyncStatus& status);

}  // namespace sorvane::toolbox
