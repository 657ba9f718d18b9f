#include "app/assembly/poll.hpp"

#include <chrono>
#include <utility>

#include "app/assembly/day_seed.hpp"
#include "app/supervise/loop_context.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;

PollLaunch::PollLaunch(std::shared_ptr<FocusTrackerPiece> tracker, PollLoopBuild first, db::Pool pool,
                       std::string device_id, std::shared_ptr<async::Clock> clock, SharedFlag poll_failed)
    : tracker_(std::move(tracker)),
      template_(first),
      pool_(std::move(pool)),
      device_id_(std::move(device_id)),
      clock_(std::move(clock)),
      poll_failed_(std::move(poll_failed)) {
  // The replayed segments belong to the first loop only.
  template_.segments.clear();
  first_.emplace(std::move(first));
}

asio::awaitable<PollLoopBuild> PollLaunch::next_build() {
  if (first_) {
    PollLoopBuild build = std::move(*first_);
    first_.reset();
    co_return build;
  }
  PollLoopBuild build = template_;
  const FloatingDayState day = build.day_state.borrow();
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->wall_now());
  const BusinessDayWindow window = business_day_window(now, day.utc_offset_minutes, day.day_start_hour);
  build.utc_offset_minutes = day.utc_offset_minutes;
  build.business_date = window.business_date;
  build.seed = co_await load_floating_day_seed(pool_, window, device_id_);
  build.day_start_hour = std::min<std::uint8_t>(day.day_start_hour, 23);
  co_return build;
}

async::JoinHandle<supervise::PollLoopEnd> PollLaunch::spawn(platform::Shell& app, PollLoopBuild build,
                                                            async::CancellationToken token) const {
  return tracker_->spawn_poll_loop(app, std::move(build), std::move(token));
}

registry::LoopFn focus_poll_job() {
  return [](registry::LoopContext& ctx) -> asio::awaitable<void> {
    auto launch = ctx.session->handles->try_get<PollLaunch>();
    if (!launch) co_return;
    auto build = std::make_shared<PollLoopBuild>(co_await launch->next_build());
    platform::Shell* app = ctx.app;
    ctx.exit = co_await supervise::run_focus_poll(
        [launch, build, app](async::CancellationToken token) { return launch->spawn(*app, std::move(*build), token); },
        ctx.token, launch->poll_failed());
  };
}

}  // namespace sorvane::assembly
