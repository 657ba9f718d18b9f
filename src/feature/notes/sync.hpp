#pragma once
// The notes feature on the sync round driver: its two tables with their
// labels, its pull cursor, the SyncNotes call within its reply budget, the
// verdict table, and the supervised job "notes.sync" that runs the loop.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "kernel/ids/uuid.hpp"
#include "kernel/sync/config.hpp"
#include "kernel/sync/feature.hpp"
#include "kernel/transport/response_limits.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}

namespace sorvane::notes {

inline constexpr std::string_view kCursorKey = "notes_pull_revision";
inline constexpr std::string_view kRevisionResetReason = "notes_revision_out_of_range";

// A reply larger than this fails the round as a codec error.
inline constexpr transport::ResponseLimits kSyncNotesLimits{{}, 64ull << 20};

struct NotesSyncInputs {
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  ids::Uuid device_id;
  // After a round that changed local rows; may be empty.
  std::function<void()> on_changed;
};

sync::SyncFeature notes_sync_feature(NotesSyncInputs inputs);

// What one session's "notes.sync" runs: the loop's configuration (its
// cancellation replaced by the run's token) and the feature's hooks.
struct NotesSyncJob {
  sync::SyncDriverConfig config;
  sync::SyncFeature feature;
};

// Where the session's spawn sites leave the job for the supervisor's runs.
class NotesSyncJobCell {
 public:
  void set(std::shared_ptr<const NotesSyncJob> job);
  std::shared_ptr<const NotesSyncJob> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const NotesSyncJob> job_;
};

// One run of "notes.sync": the loop until the run's token is cancelled.
boost::asio::awaitable<void> run_notes_sync_job(registry::LoopContext& ctx);

}  // namespace sorvane::notes
