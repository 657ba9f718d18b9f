#pragma once
// The focus poll loop of a sign-in under its supervisor "focus.poll": the
// first run takes the loop built at sign-in (with the segments the spool
// replayed); every restart builds a fresh one for the business day of its own
// moment, with the day totals read again.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app/assembly/pieces.hpp"
#include "lib/registry/feature_registry.hpp"

namespace sorvane::assembly {

class PollLaunch {
 public:
  PollLaunch(std::shared_ptr<FocusTrackerPiece> tracker, PollLoopBuild first, db::Pool pool, std::string device_id,
             std::shared_ptr<async::Clock> clock, SharedFlag poll_failed);

  // The first build once, fresh ones afterwards.
  boost::asio::awaitable<PollLoopBuild> next_build();
  async::JoinHandle<supervise::PollLoopEnd> spawn(platform::Shell& app, PollLoopBuild build,
                                                  async::CancellationToken token) const;
  const SharedFlag& poll_failed() const { return poll_failed_; }

 private:
  std::shared_ptr<FocusTrackerPiece> tracker_;
  std::optional<PollLoopBuild> first_;
  PollLoopBuild template_;
  db::Pool pool_;
  std::string device_id_;
  std::shared_ptr<async::Clock> clock_;
  SharedFlag poll_failed_;
};

// The job of "focus.poll": finds the session's PollLaunch among its handles.
registry::LoopFn focus_poll_job();

}  // namespace sorvane::assembly
