#pragma once
// One sync round of a local-first feature: page through the changed rows,
// push each page with the pull cursor, apply the service's verdicts and
// changes, advance the cursor.
//
// Every statement runs on its own (no transaction spans a page) and is safe
// to repeat: the verdict statements match only the row as it was pushed, and
// the server writes leave alone a row that was edited locally after the
// change. A round cut after any statement leaves rows that the next round
// brings to the same end state.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kernel/db/error.hpp"
#include "kernel/sync/config.hpp"
#include "kernel/sync/feature.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::sync {

inline constexpr std::string_view kRoundLogTarget = "sorvane_client_lib::kernel::sync::round";

struct SyncRoundReport {
  bool skipped = false;       // no access token: nothing read or sent
  bool changed = false;       // a status or server change altered or deleted a local row
  bool cursor_reset = false;  // the service asked for a pull from the start
  std::uint64_t rejected = 0;
  std::uint64_t requests = 0;  // sync calls that succeeded
};

struct SyncRoundError {
  // The feature's hooks do not fit the round (a table that is not listed, a
  // missing call): a fault of the build, not of the data.
  struct Setup {
    std::string text;
    bool operator==(const Setup&) const = default;
  };
  std::variant<db::Error, transport::TransportError, Setup> cause;

  std::string text() const;
};

// `config` and `feature` are borrowed until the round ends.
boost::asio::awaitable<std::expected<SyncRoundReport, SyncRoundError>> run_sync_round(const SyncDriverConfig& config,
                                                                                     const SyncFeature& feature);

// The pull cursor as stored: a signed 64-bit decimal with an optional sign;
// anything else reads as 0.
std::int64_t parse_pull_cursor(std::string_view text) noexcept;

}  // namespace sorvane::sync
