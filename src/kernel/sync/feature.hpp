#pragma once
// What a local-first feature plugs into the sync round: its tables with
// their payload labels, its pull cursor key, its sync call and how to read
// the service's verdicts, its texts, and what to do after a round that
// changed local rows. The round moves sealed payloads between rows and
// messages as they are; it never opens one.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/db/row.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::sync {

// A sealed payload as stored: ciphertext and nonce (empty when NULL), key
// version (0 when NULL) and, going out, the label of its table.
struct SealedPayload {
  db::Blob ciphertext;
  db::Blob nonce;
  std::int32_t dek_version = 0;
  std::string label;

  bool operator==(const SealedPayload&) const = default;
};

// One changed row going out. A tombstone goes without a payload; the row's
// revision is not sent.
struct PushedRow {
  std::string id;
  std::int64_t edited_at_ms = 0;
  bool deleted = false;
  std::optional<SealedPayload> payload;
};

// One page: the changed rows of each table (in the feature's table order)
// and the pull cursor.
struct SyncRequest {
  std::int64_t since = 0;
  std::vector<std::vector<PushedRow>> pages;
};

// The service's word on one pushed row, as it came.
struct SyncStatus {
  std::string id;
  std::int32_t result = 0;
  std::int32_t reject_reason = 0;
};

// One record as the service holds it. A live change without a payload is
// skipped.
struct ServerChangeRow {
  std::string id;
  std::int64_t revision = 0;
  std::int64_t edited_at_ms = 0;
  bool deleted = false;
  std::optional<SealedPayload> payload;  // label unused
};

// Statuses and changes per table, in the feature's table order; a table the
// reply leaves out has none.
struct SyncReply {
  std::vector<std::vector<SyncStatus>> statuses;
  std::vector<std::vector<ServerChangeRow>> changes;
  bool has_more = false;
  std::int64_t next_revision = 0;
};

struct Verdict {
  enum class Kind : std::uint8_t { accepted, keep_dirty, rejected };
  Kind kind = Kind::keep_dirty;
  std::string reason;  // for rejected

  bool operator==(const Verdict&) const = default;
};

// The verdict table the notes and the toolbox share: result 1 or 2 is
// accepted; result 3 is rejected with `prefix` and the reason's name
// ("PAYLOAD_TOO_LARGE", "DEK_VERSION_INVALID", "QUOTA_EXCEEDED",
// "MALFORMED" for 1 to 4, "UNSPECIFIED" for any other), except reason 5,
// which keeps the row dirty; any other result keeps it dirty.
Verdict standard_verdict(std::int32_t result, std::int32_t reject_reason, std::string_view prefix);

struct SyncTable {
  std::string_view name;  // one of kSyncTables
  std::string label;      // the label its payload column is sealed with
};

using SyncCall = std::function<boost::asio::awaitable<std::expected<SyncReply, transport::TransportError>>(
    const SyncRequest& request, const std::string& access_token)>;

struct SyncFeature {
  std::vector<SyncTable> tables;
  std::string cursor_key;         // pull cursor key in "meta"
  std::string method;             // the sync method's name, for the round's warnings
  SyncCall sync;
  std::string reset_reason;       // a service error with this reason restarts the pull from 0, once a round
  std::string failure_message;    // logged at WARN after a failed round
  std::string failure_event;      // its event_name
  std::function<Verdict(const SyncStatus&)> verdict;
  std::function<void()> on_changed;  // after a round that changed local rows; may be empty
  // The same moment, told how many pushed rows the round's verdicts rejected.
  std::function<void(std::uint64_t rejected)> on_round_changed;
};

}  // namespace sorvane::sync
