#pragma once
// The focus draft drain: one task per signed-in session that makes every
// finished focus span durable in the account database, retrying failed saves
// for as long as the session lasts, acknowledging each saved draft to the
// spool and telling the pages, at most once a second, that focus records
// changed. It runs under the supervisor: a run that panics is started again
// (not after sign-out), reading the same queue.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::draft_persistence {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::draft_persistence";
inline constexpr std::string_view kAssemblyLogTarget = "sorvane_client_lib::app::assembly::post_login";

using WallTime = async::Clock::WallTime;

// One finished focus span.
struct FocusDraft {
  ids::Uuid id;  // also its key in the spool
  std::string bundle_id;
  std::string display_name;
  std::string window_title;
  std::optional<std::string> document_name;
  WallTime start;
  WallTime end;
  // Present when the span counts as reward evidence.
  std::optional<std::int64_t> workspace_lease_generation;
  std::optional<ids::Uuid> room_id;
};

enum class DraftFailureCategory : std::uint8_t {
  Encryption,
  EncryptionTimeout,
  SqliteBusy,
  SqliteTimeout,
  SqliteWrite,
  SqliteInvalid,
};
std::string_view category_text(DraftFailureCategory category);

struct SealedText {
  std::vector<std::uint8_t> ciphertext;
  std::array<std::uint8_t, 12> nonce{};
  std::int32_t key_version = 0;
};
struct SealedDraftTexts {
  SealedText window_title;
  SealedText document_name;
};

// What the row's write failed with, as the database layer reports it.
struct DraftWriteError {
  enum class Kind : std::uint8_t { Database, PoolTimeout, Other };
  Kind kind = Kind::Database;
  // The engine's extended result code as text, when it gave one.
  std::optional<std::string> code;
  std::string message;
};

struct RewardEvidence {
  ids::Uuid device_id;
  WallTime start;
  WallTime end;  // clamped like the row's
  std::int64_t workspace_lease_generation = 0;
};

// The `app_usages` row of one attempt; only the builder and the write look
// inside.
using DraftRow = std::any;

// Where drafts go: the sealing of the key manager, the row builder and the
// error classification of the assembly, the transaction of the focus
// records. Each call may be cancelled by the time limit around it.
class DraftPersistence {
 public:
  virtual ~DraftPersistence() = default;
  virtual boost::asio::awaitable<std::expected<SealedDraftTexts, std::string>> seal_draft_texts(
      std::string_view window_title, std::string_view document_name) = 0;
  virtual DraftRow build_app_usage_row(const ids::Uuid& event_id, const ids::Uuid& device_id, const FocusDraft& draft,
                                       SealedDraftTexts sealed, WallTime created_at) = 0;
  virtual boost::asio::awaitable<std::expected<void, DraftWriteError>> commit_focus_draft(
      const DraftRow& row, const FocusDraft& draft, const std::optional<RewardEvidence>& evidence) = 0;
  virtual DraftFailureCategory classify_draft_write_error(const DraftWriteError& error) = 0;
};

// The focus spool's acknowledgement: blocking, run on the blocking pool.
class FocusSpool {
 public:
  virtual ~FocusSpool() = default;
  virtual void acknowledge_spooled_draft(const ids::Uuid& id) = 0;
};

struct DrainDeps {
  platform::Shell* app = nullptr;
  std::shared_ptr<DraftPersistence> persistence;
  std::shared_ptr<FocusSpool> spool;  // none: nothing is acknowledged
  std::function<void()> notify_records_changed;
  // The session the drain belongs to: its escalations go through it.
  session::SessionCommitGate session;
  async::CancellationToken token;
  std::shared_ptr<std::atomic<bool>> draft_failed;
  ids::Uuid device_id;
  std::shared_ptr<async::Clock> clock;
  async::BlockingPool blocking;
};

// The end of the span for the evidence: at most 8 hours after the start
// (whole seconds count); an end before the start stays.
WallTime clamp_span_end(WallTime start, WallTime end);

// One run of the drain over `queue`, until the queue closes.
boost::asio::awaitable<void> run_focus_draft_drain(async::Receiver<FocusDraft>& queue, const DrainDeps& deps);

// Starts the drain under the supervisor; register its handle with kind 20
// and join group true.
async::TaskHandle spawn_focus_draft_drain(const boost::asio::any_io_executor& executor,
                                          async::Receiver<FocusDraft> queue, DrainDeps deps);

}  // namespace sorvane::draft_persistence
