#include "feature/focus/assembly/tracker_piece.hpp"

#include <algorithm>
#include <chrono>

#include "feature/config/config_file.hpp"
#include "feature/focus/assembly/tick_feed.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/focus/model/calendar.hpp"
#include "feature/focus/poll/poll_loop.hpp"
#include "feature/focus/tracker/names.hpp"
#include "feature/user/preferences/cache.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus_assembly {

namespace asio = boost::asio;
using supervise::PollLoopEnd;

namespace {

constexpr std::size_t kDisplaySignalCapacity = 16;

focus::DaySeedValue day_seed_value(const assembly::DaySeed& seed, const std::string& business_date,
                                   std::int32_t utc_offset_minutes, std::uint8_t day_start_hour) {
  focus::DaySeedValue value;
  if (auto date = focus::parse_date(business_date)) value.date = *date;
  value.utc_offset_minutes = utc_offset_minutes;
  value.day_start_hour = std::min<std::uint8_t>(day_start_hour, 23);
  for (const auto& [bundle, entry] : seed) value.totals_ms.emplace_back(bundle, entry.total_ms);
  return value;
}

// The display's signals, as the session's drain takes them.
asio::awaitable<void> forward_display_signals(async::Receiver<focus::DisplaySignal> in,
                                              async::Sender<assembly::DisplaySignal> out) {
  while (auto signal = co_await in.receive()) {
    (void)out.try_send(assembly::DisplaySignal{signal->session_id, static_cast<std::int64_t>(signal->revision),
                                               signal->expires_at_ms});
  }
}

// A new floating day (another day-start hour, a new day) seeds the tracker again.
asio::awaitable<void> follow_floating_day(async::WatchReceiver<assembly::FloatingDayState> day,
                                          std::shared_ptr<focus::DaySeed> seed) {
  while (co_await day.changed()) {
    const assembly::FloatingDayState state = day.borrow_and_update();
    seed->publish(day_seed_value(state.seed, state.business_date, state.utc_offset_minutes, state.day_start_hour));
  }
}

// Ends a helper task however the loop ends.
struct AbortOnExit {
  std::vector<async::JoinHandle<void>> tasks;
  ~AbortOnExit() {
    for (auto& t : tasks) t.abort();
  }
};

}  // namespace

TrackerAssembly::TrackerAssembly(platform::focus::EnvLookup env, std::shared_ptr<async::Clock> clock,
                                 std::optional<async::BlockingPool> blocking, TrackingConfigRead tracking)
    : env_(std::move(env)), clock_(std::move(clock)), blocking_(std::move(blocking)), tracking_(std::move(tracking)) {}

asio::awaitable<std::optional<assembly::SpoolReplay>> TrackerAssembly::replay_spool(
    std::shared_ptr<focus::EncryptionAdapter> adapter, const std::filesystem::path& path, async::BlockingPool blocking) {
  focus::SpoolReplay replay =
      co_await focus::replay_focus_spool(focus::posix_spool_file_ops(), path, focus::spool_header(adapter->user_id()),
                                         *adapter, std::chrono::system_clock::now(), std::move(blocking));
  if (!replay.spool) co_return std::nullopt;
  assembly::SpoolReplay out;
  out.spool = std::make_shared<ReplayedSpool>(std::move(replay.spool), adapter);
  for (focus::ReplayedSegment& segment : replay.segments) {
    const ids::Uuid id = segment.record.id;
    out.segments.push_back(assembly::SpoolSegment{id, std::move(segment)});
  }
  co_return out;
}

std::vector<std::int32_t> TrackerAssembly::scan_spool_dek_versions(const std::filesystem::path& path,
                                                                   std::span<const std::uint8_t> header) {
  focus::SpoolHeader fixed{};
  if (header.size() != fixed.size()) return {};
  std::ranges::copy(header, fixed.begin());
  auto versions = focus::list_spool_dek_versions(*focus::posix_spool_file_ops(), path, fixed);
  return versions ? std::move(*versions) : std::vector<std::int32_t>{};
}

std::shared_ptr<void> TrackerAssembly::new_tick_state(const ids::Uuid& user, async::Clock::WallTime,
                                                      std::int32_t utc_offset_minutes, std::uint8_t day_start_hour,
                                                      async::Sender<assembly::DisplaySignal> display_signals) {
  auto display = std::make_shared<focus::FocusDisplay>(user, ids::new_uuid_v7(), utc_offset_minutes, 0, *clock_);
  display->set_day_start_hour(day_start_hour);
  board_->show(display);
  return std::make_shared<TickState>(TickState{user, std::move(display), std::move(display_signals)});
}

std::expected<std::shared_ptr<platform::focus::FocusPlatform>, platform::focus::PlatformUnavailable>
TrackerAssembly::platform() {
  std::lock_guard lock(mutex_);
  if (platform_) return platform_;
  if (unsupported_) return std::unexpected(*unsupported_);
  auto opened = platform::focus::open_focus_platform(env_, *clock_);
  if (!opened) {
    if (opened.error().kind == platform::focus::PlatformUnavailable::Kind::unsupported) unsupported_ = opened.error();
    return std::unexpected(opened.error());
  }
  platform_ = std::shared_ptr<platform::focus::FocusPlatform>(std::move(*opened));
  return platform_;
}

std::shared_ptr<focus::MediaProbe> TrackerAssembly::media() {
  std::lock_guard lock(mutex_);
  if (!media_) media_ = std::make_shared<focus::MediaMeter>(*clock_, focus::unknown_media_measurer());
  return media_;
}

async::JoinHandle<PollLoopEnd> TrackerAssembly::spawn_poll_loop(platform::Shell& app, assembly::PollLoopBuild build,
                                                                async::CancellationToken token) {
  auto self = std::static_pointer_cast<TrackerAssembly>(shared_from_this());
  const asio::any_io_executor executor = app.executor();
  // The account's preferences, as the preferences feature registered them.
  auto whitelist = whitelist_of(
      std::dynamic_pointer_cast<user::PreferencesCache>(app.states().try_get<focus_pipeline::PreferencesCache>()));
  // The device's configuration file, as the configuration feature registered it.
  TrackingConfigRead tracking = tracking_;
  if (!tracking) {
    if (auto file = app.states().try_get<config::ConfigFile>()) {
      std::lock_guard lock(mutex_);
      if (!registered_config_) registered_config_ = std::make_shared<TrackingConfigFile>(std::move(file));
      tracking = [reader = registered_config_] { return reader->read(); };
    }
  }
  return async::spawn(executor, "focus.poll_loop",
                      [self, build = std::move(build), token = std::move(token), executor,
                       whitelist = std::move(whitelist), tracking = std::move(tracking)]() mutable {
                        return self->run_loop(std::move(build), std::move(token), executor, std::move(whitelist),
                                              std::move(tracking));
                      });
}

asio::awaitable<PollLoopEnd> TrackerAssembly::run_loop(assembly::PollLoopBuild build, async::CancellationToken token,
                                                       asio::any_io_executor executor,
                                                       std::shared_ptr<WhitelistSource> whitelist,
                                                       TrackingConfigRead tracking) {
  // Connecting may wait on the X server: never on the executor.
  std::expected<std::shared_ptr<platform::focus::FocusPlatform>, platform::focus::PlatformUnavailable> desktop =
      std::unexpected(platform::focus::PlatformUnavailable{platform::focus::PlatformUnavailable::Kind::failed,
                                                           "focus tracker stopped"});
  if (blocking_) {
    try {
      auto self = std::static_pointer_cast<TrackerAssembly>(shared_from_this());
      desktop = co_await async::run_blocking(*blocking_, [self] { return self->platform(); });
    } catch (const std::exception&) {
      co_return PollLoopEnd::RuntimeError;
    }
  } else {
    desktop = platform();
  }
  if (!desktop) {
    if (desktop.error().kind == platform::focus::PlatformUnavailable::Kind::unsupported) co_return PollLoopEnd::Unsupported;
    SLOG_WARN(kLogTarget, "focus tracker thread unavailable", {"reason", desktop.error().reason});
    co_return PollLoopEnd::RuntimeError;
  }
  auto resolver = focus::process_name_resolver((*desktop)->process_queries());
  if (!resolver) {
    SLOG_WARN(kLogTarget, "focus tracker thread unavailable", {"reason", resolver.error()});
    co_return PollLoopEnd::RuntimeError;
  }

  focus::PollLoopInputs in;
  in.platform = *desktop;
  in.resolver = *resolver;
  in.media = media();
  in.config = build.config;
  auto policy = std::make_shared<PolicyReader>(PolicyReaders{std::move(whitelist), std::move(tracking), build.room_stamp, blocking_});
  in.policy_sources = [policy](std::chrono::seconds idle) { return PolicyReader::read(policy, idle); };
  in.writer = build.drafts;
  in.session = token;
  in.clock = clock_;
  in.blocking = blocking_;
  in.executor = executor;

  AbortOnExit helpers;
  if (auto tick = std::static_pointer_cast<TickState>(build.tick_state)) {
    auto signals = async::Channel<focus::DisplaySignal>::create(kDisplaySignalCapacity);
    tick->display->attach_signal(std::move(signals.sender));
    helpers.tasks.push_back(async::spawn(executor, "focus.display_signal_bridge",
                                         forward_display_signals(std::move(signals.receiver), tick->signals)));
    in.display = std::make_shared<TickingDisplayFeed>(tick->display, tick->user, (*resolver)->new_client(), *clock_,
                                                      build.ticks, build.screenshots);
  }
  in.day_seed = std::make_shared<focus::DaySeed>();
  in.day_seed->publish(day_seed_value(build.seed, build.business_date, build.utc_offset_minutes, build.day_start_hour));
  helpers.tasks.push_back(
      async::spawn(executor, "focus.day_seed", follow_floating_day(build.day_state, in.day_seed)));

  if (auto spool = std::dynamic_pointer_cast<ReplayedSpool>(build.spool)) {
    in.spool = spool->spool();
    in.cipher = spool->cipher();
  }
  for (assembly::SpoolSegment& segment : build.segments) {
    if (auto* replayed = std::any_cast<focus::ReplayedSegment>(&segment.body)) in.replayed.push_back(std::move(*replayed));
  }

  const focus::PollLoopOutcome outcome = co_await focus::run_poll_loop(std::move(in));
  switch (outcome.kind) {
    case focus::PollLoopOutcome::Kind::unsupported:
      co_return PollLoopEnd::Unsupported;
    case focus::PollLoopOutcome::Kind::stopped:
      co_return PollLoopEnd::Returned;
    case focus::PollLoopOutcome::Kind::failed:
    case focus::PollLoopOutcome::Kind::error:
      break;
  }
  co_return PollLoopEnd::RuntimeError;
}

}  // namespace sorvane::focus_assembly
