#pragma once

// Rows that come from the service (recent records of other devices, and
// archived days brought back): written confirmed, never over a local row
// that still waits for its own verdict.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/model/synced_record.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::records {

// The app_meta entry (kept when known) and the row's upsert; the number of
// rows the upsert changed (0 when the stored row already equals it, or is a
// local row that is not confirmed).
sorvane::db::Result<std::int64_t> upsert_synced_usage_row(sorvane::db::Connection& conn,
                                                          const focus::LocalUsageRecord& record, std::string_view now);

enum class ArchivedDayMarker : std::uint8_t { ready, empty };

struct StoredArchivedDay {
  std::optional<ArchivedDayMarker> marker;
  std::int64_t returned_record_count = 0;
  bool rows_changed = false;
  bool already_restored = false;  // the marker was there before this store
};

// Writes one business day inside one transaction; `then` runs in that same
// transaction with the result (the caller's own bookkeeping), and the whole
// commits only when it succeeds. A day already restored READY is not
// written again; an EMPTY marker is replaced.
boost::asio::awaitable<sorvane::db::Result<StoredArchivedDay>> store_archived_day_records(
    const sorvane::db::Pool& pool, std::string business_date, std::vector<focus::LocalUsageRecord> records,
    bool empty, bool write_marker, std::string now,
    std::function<sorvane::db::Result<void>(sorvane::db::Connection&, const StoredArchivedDay&)> then = nullptr);

}  // namespace sorvane::records
