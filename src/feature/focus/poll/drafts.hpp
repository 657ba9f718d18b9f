#pragma once
// The way of a closed segment from the tracker thread to the database
// writer: sealed into the spool, turned into a draft (names, title policy,
// document name, evidence) and handed to the writer one at a time. Bounded
// channels carry back-pressure back to the tracker; nothing is dropped
// because a queue is full.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/draft_persistence/draft_persistence.hpp"
#include "feature/focus/app_records/app_records.hpp"
#include "feature/focus/engine/engine.hpp"
#include "feature/focus/spool/spool.hpp"
#include "kernel/async/blocking.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/clock.hpp"

namespace sorvane::focus {

// A segment on its way to becoming a draft.
struct SpooledSegment {
  SegmentMessage message;
  ids::Uuid id;
  bool spooled = false;  // its frame is in the file and must be acknowledged
};

// The spool's side of the drain's acknowledgement.
class SpoolAcknowledger final : public draft_persistence::FocusSpool {
 public:
  explicit SpoolAcknowledger(std::shared_ptr<focus::FocusSpool> spool) : spool_(std::move(spool)) {}
  void acknowledge_spooled_draft(const ids::Uuid& id) override { spool_->acknowledge_segment(id); }

 private:
  std::shared_ptr<focus::FocusSpool> spool_;
};

// A replayed record as a segment again; none when it cannot be one.
std::optional<SpooledSegment> segment_of_replayed(const ReplayedSegment& replayed);

// The record of a segment with its sealed title; none before 1970.
std::optional<SpoolRecord> spool_record_of(const SpooledSegment& s, StoredTitle title);

// The draft of a segment, or none when its application is unknown.
std::optional<draft_persistence::FocusDraft> build_draft_fields(const SpooledSegment& s);

enum class DraftsOutcome : std::uint8_t { finished, writer_gone };

struct DraftsInputs {
  SegmentReceiver segments;
  async::Sender<draft_persistence::FocusDraft> writer;
  std::size_t capacity = 1024;
  async::CancellationToken cancel;
  std::shared_ptr<focus::FocusSpool> spool;  // none: this session runs without one
  std::vector<ReplayedSegment> replayed;
  std::shared_ptr<SpoolTitleCipher> cipher;
  std::optional<NameClient> names;
  // Reads a painting program's open documents when its title names none.
  std::shared_ptr<PaintRecordsReader> paint_records;
  async::Clock* clock = nullptr;
  std::optional<async::BlockingPool> blocking;
  boost::asio::any_io_executor executor;
};

boost::asio::awaitable<DraftsOutcome> run_drafts_task(DraftsInputs inputs);

}  // namespace sorvane::focus
