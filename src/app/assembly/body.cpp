// The assembly body: the steps of one sign-in, in their fixed order.

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include "app/assembly/assembly.hpp"
#include "app/assembly/day_seed.hpp"
#include "app/assembly/draft_rows.hpp"
#include "app/assembly/local_user_store.hpp"
#include "app/assembly/pieces.hpp"
#include "app/assembly/pipeline.hpp"
#include "app/assembly/pixelart.hpp"
#include "app/assembly/poll.hpp"
#include "app/assembly/preferences_step.hpp"
#include "app/assembly/schema.hpp"
#include "app/assembly/session_handles.hpp"
#include "app/assembly/spool_replay.hpp"
#include "app/assembly/user_preferences.hpp"
#include "app/mod/session_tokens.hpp"
#include "app/supervise/session_tasks.hpp"
#include "feature/config/config_file.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/key_manager/key_manager_slot.hpp"
#include "feature/focus/db/local_db.hpp"
#include "feature/focus/db/recovery_notice.hpp"
#include "feature/focus/db/schema.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/records/draft/draft_persistence.hpp"
#include "feature/settings_file/runtime.hpp"
#include "feature/user/commands/register.hpp"
#include "feature/user/commands/session_steps.hpp"
#include "kernel/cmd_ctx/cmd_ctx.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/sqlite_migrator/migrator.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/token_session.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/transport/unary_call.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/shell/shell.hpp"
#include "sorvane/v1/room_service.pb.hpp"

namespace sorvane::assembly {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Step = std::expected<void, std::string>;

namespace {

constexpr std::string_view kRoomTarget = "sorvane_client_lib::feature::room";

Step failed(std::string text) { return Step(std::unexpect, std::move(text)); }

std::int32_t local_utc_offset_minutes(async::Clock::WallTime now) {
  try {
    const auto info = date::current_zone()->get_info(std::chrono::floor<std::chrono::seconds>(now));
    return static_cast<std::int32_t>(info.offset.count() / 60);
  } catch (const std::exception&) {
    return 0;
  }
}

// GetMyMembership; none without a membership or on failure.
asio::awaitable<std::optional<ids::Uuid>> hydrate_room_stamp(std::string access_token,
                                                             std::shared_ptr<transport::HttpAuthTransport> transport) {
  auto reply = co_await transport::unary_call<v1::RoomService::GetMyMembership>(transport, {}, access_token);
  if (!reply) {
    SLOG_WARN(kRoomTarget, "GetMyMembership hydrate failed; background reconciliation will retry",
              {"e", reply.error().text()});
    co_return std::nullopt;
  }
  if (reply->room_id.empty()) co_return std::nullopt;
  auto room = ids::Uuid::parse(reply->room_id);
  if (!room) co_return std::nullopt;
  co_return *room;
}

// The focus pipeline's channels. The runtime keeps the senders, so the
// drains end once the teardown lets the runtime go.
struct PipelineSenders {
  async::Sender<draft_persistence::FocusDraft> drafts;
  async::Sender<focus_pipeline::ScreenshotRequest> screenshots;
  async::Sender<FocusTick> ticks;
  async::Sender<DisplaySignal> display;
  async::Sender<std::vector<RewardGrant>> rewards;
};

class Body {
 public:
  Body(platform::Shell& app, const session::LoggedInPayload& event, session::RuntimeLease lease, AssemblyEnv env)
      : app_(app), event_(event), lease_(std::move(lease)), env_(std::move(env)) {}

  asio::awaitable<Step> run() {
    using Run = asio::awaitable<Step> (Body::*)();
    static constexpr std::pair<std::string_view, Run> kSteps[] = {
        {"identity", &Body::identity},
        {"device", &Body::device_id},
        {"keys", &Body::keys},
        {"storage", &Body::storage},
        {"screenshots", &Body::screenshot_folder},
        {"pixelart", &Body::pixelart},
        {"local_user_store", &Body::local_user_store},
        {"spool", &Body::spool},
        {"room_stamp", &Body::room_stamp},
        {"day_seed", &Body::day_seed},
        {"poll_loop", &Body::start_poll_loop},
        {"preferences", &Body::preferences},
        {"activity_tags", &Body::activity_tags},
        {"drains", &Body::focus_pipeline_drains},
        {"loops", &Body::background_loops},
        {"contexts", &Body::command_contexts},
        {"remote_bundle", &Body::remote_bundle},
        {"history", &Body::history_and_focus_context},
        {"notes", &Body::notes},
        {"toolbox", &Body::toolbox},
        {"calendar", &Body::calendar},
        {"finish", &Body::finish},
    };
    for (const auto& [name, step] : kSteps) {
      if (auto done = co_await (this->*step)(); !done) {
        // A session that did not assemble tracks nothing: its focus tasks
        // stop now, the poll loop flushing into the spool, instead of being
        // cut off at the teardown's deadline.
        focus_token_.cancel();
        co_return done;
      }
      if (env_.on_step) env_.on_step(name);
    }
    co_return Step();
  }

 private:
  // ---- 1 to 5: identity, device, keys, storage ----

  asio::awaitable<Step> identity() {
    auto user = ids::Uuid::parse(event_.user_id);
    if (!user) co_return failed("payload.user_id 非 UUID: " + user.error());
    user_ = *user;
    auto auth = app_.states().try_get<auth::AuthState>();
    if (!auth) co_return failed("session-bound authentication unavailable");
    auth_ = *auth;
    const bool identity_match = auth::verified_offline_identity(auth_).has_value() &&
                                auth_.tokens->current_user_id() == std::optional(event_.user_id);
    if (!(auth::is_offline_identity(auth_) && identity_match)) {
      auto token = co_await session::checked_lease_access_token(lease_, ensure_access(auth_));
      if (token) {
        token_ = std::move(*token);
      } else if (!(token.error().kind == token::TokenError::Kind::Transport && identity_match)) {
        co_return failed("session-bound authentication unavailable");
      }
    }
    if (!lease_.commit_gate.is_current()) co_return failed("auth session changed");
    session_ = std::make_shared<SessionContext>(SessionContext{lease_, auth_, user_, env_.clock, env_.blocking});
    tokens_ = make_token_source(session_);
    co_return Step();
  }

  asio::awaitable<Step> device_id() {
    auto vault = auth_.vault;
    auto device = co_await async::run_blocking(env_.blocking, [vault] { return vault->vault_device_id(); });
    if (!device) co_return failed("ensure_device_id 失败: " + device.error().display());
    device_ = *device;
    co_return Step();
  }

  asio::awaitable<Step> keys() {
    keys_ = std::make_shared<encryption::KeyManager>(auth_.transport, auth_.vault, user_, env_.blocking);
    bool from_vault = false;
    if (token_) {
      auto vault = auth_.vault;
      const ids::Uuid user = user_;
      auto stored = co_await async::run_blocking(env_.blocking, [vault, user] { return vault->vault_latest_dek(user); });
      from_vault = stored && *stored;
    }
    auto signed_in = token_ ? co_await keys_->on_login(token_) : co_await keys_->on_login_offline();
    if (!signed_in) co_return failed("KeyManager.on_login 失败: " + signed_in.error().display());
    if (token_ && from_vault) start_freshness_check();
    if (auto slot = app_.states().try_get<encryption::KeyManagerSlot>()) co_await slot->publish(keys_);
    co_return Step();
  }

  void start_freshness_check() {
    auto task = async::spawn(app_.executor(), "assembly.dek_freshness",
                             [keys = keys_, token = token_, cancel = lease_.cancel]() -> asio::awaitable<void> {
                               auto done = co_await supervise::run_unless_cancelled(cancel, keys->reconcile_active_dek(token));
                               if (!done) co_return;
                               if (!*done) {
                                 SLOG_DEBUG(kLogTarget, "DEK 新鲜度对账失败（离线/瞬态，下次登录再试）",
                                            {"e", done->error().display()});
                               } else if (**done) {
                                 const auto status = co_await keys->dek_status();
                                 SLOG_INFO(kLogTarget, "DEK 新鲜度对账：服务端已轮换，本地已切换新版本",
                                           {"new_version", status.active_version.value_or(0)});
                               } else {
                                 SLOG_DEBUG(kLogTarget, "DEK 新鲜度对账：本地 active 与服务端一致");
                               }
                             });
    session::register_session_task(*lease_.tasks, task, 0, false);
  }

  asio::awaitable<Step> storage() {
    auto dir = platform::user_data_dir(auth_.folders, user_);
    if (!dir) co_return failed("本地数据目录解析失败（data_local_dir 不可用）");
    account_dir_ = *dir;
    auto opened = co_await focus::db::open_local_db_with_recovery(account_dir_ / "data.db",
                                                                  focus::db::LocalDbEnv{env_.blocking, env_.clock, {}});
    if (!opened) co_return failed("打开 per-user LocalDb 失败: " + opened.error().display());
    pool_.emplace(std::move(opened->pool));
    // The focus records' later versions: without them no focus span can be
    // saved, but the rest of the account still works.
    if (auto migrated = co_await focus::db::migrate_focus_schema(*pool_, env_.clock); !migrated) {
      SLOG_WARN(kLogTarget, "focus schema could not be brought up to date; focus records are not saved this session",
                {"error", migrated.error().display()});
    }
    if (opened->recovery) {
      async::spawn(app_.executor(), "assembly.db_recovery_notice",
                   [&app = app_, blocking = env_.blocking, clock = env_.clock] {
                     return focus::db::show_db_recovery_notice(app, blocking, clock);
                   })
          .detach();
    }
    co_return Step();
  }

  asio::awaitable<Step> screenshot_folder() {
    const auto screenshots = account_dir_ / "screenshots";
    auto app_dir = auth_.folders.local_app_dir();
    if (!app_dir) co_return failed("本地应用数据目录解析失败（data_local_dir 不可用）");
    records_ = piece_of<FocusRecordsPiece>(app_);
    try {
      auto assigned = co_await async::run_blocking(
          env_.blocking, [records = records_, data = *app_dir, screenshots, user = user_, device = device_] {
            return records->assign_screenshot_root(data, screenshots, user, device);
          });
      if (!assigned) {
        SLOG_WARN(kLogTarget, "初始化截图目录失败：本次会话截图按 fail-closed 禁用，不阻断其余登录装配",
                  {"code", assigned.error().code}, {"message", assigned.error().message});
      } else {
        screenshot_dir_ = *assigned;
      }
    } catch (const std::exception& e) {
      SLOG_WARN(kLogTarget, "初始化截图目录后台任务失败：本次会话截图按 fail-closed 禁用，不阻断其余登录装配",
                {"error", e.what()});
    }
    co_return Step();
  }

  // ---- 6, 7: pixel art, local user store ----

  asio::awaitable<Step> pixelart() {
    if (auto slot = app_.states().try_get<PixelartStateSlot>()) {
      co_await assemble_pixelart(*pool_, *slot, PixelartContext{*pool_, lease_, user_, device_});
    }
    adapter_ = std::make_shared<focus::EncryptionAdapter>(keys_, user_);
    tags_ = piece_of<ActivityTagsPiece>(app_);
    resolver_ = tags_->new_shared_resolver();
    co_return Step();
  }

  asio::awaitable<Step> local_user_store() {
    auto services = app_.states().try_get<AssemblyServices>();
    preferences_ = account_preferences(app_, services ? services->stand_in_preferences : new_stand_in_preferences());
    // The user feature's cache, when it is part of the build, is filled and
    // kept by the user feature's own steps.
    if (auto cache = user::preferences_cache(app_.states())) {
      user_preferences_ = true;
      preferences_ = user_account_preferences(std::move(cache), *pool_);
      co_return co_await user::load_user_preferences(app_, lease_, *pool_);
    }
    co_return co_await assemble_local_user_store(*pool_, *preferences_, lease_.commit_gate);
  }

  user::PreferenceStepsEnv user_preference_env() const {
    return {env_.clock, env_.blocking, ensure_access(auth_), {}, {}};
  }

  // ---- 8 to 11: spool, room stamp, day seed, poll loop ----

  asio::awaitable<Step> spool() {
    if (token_) {
      auto again = co_await session::checked_lease_access_token(lease_, ensure_access(auth_));
      spool_token_ = again ? std::optional(std::move(*again)) : std::nullopt;
    }
    tracker_ = piece_of<FocusTrackerPiece>(app_);
    if (!tracker_->wired()) {
      log_not_wired("focus spool");
      co_return Step();
    }
    const auto path = account_dir_ / "focus-spool.bin";
    co_await prefetch_waiting_deks(tracker_, *keys_, path, user_, spool_token_, env_.blocking);
    replay_ = co_await replay_focus_spool(tracker_, adapter_, path, env_.blocking);
    co_return Step();
  }

  asio::awaitable<Step> room_stamp() {
    if (!token_) co_return Step();
    auto task = [stamp = room_stamp_, token = *token_, transport = auth_.transport,
                 cancel = lease_.cancel.child()]() -> asio::awaitable<void> {
      auto room = co_await supervise::run_unless_cancelled(cancel, hydrate_room_stamp(token, transport));
      if (room) stamp.deliver_hydration(*room);
    };
    async::spawn(app_.executor(), "assembly.room_stamp_hydration", std::move(task)).detach();
    co_return Step();
  }

  asio::awaitable<Step> day_seed() {
    const auto wall = env_.clock->wall_now();
    const std::uint8_t hour = co_await read_day_start_hour(*pool_);
    utc_offset_ = local_utc_offset_minutes(wall);
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(wall);
    const BusinessDayWindow window = business_day_window(now, utc_offset_, hour);
    DaySeed seed = co_await load_floating_day_seed(*pool_, window, device_.to_string());
    day_hour_ = std::min<std::uint8_t>(hour, 23);
    business_date_ = window.business_date;
    auto watch = async::Watch<FloatingDayState>::create({seed, business_date_, utc_offset_, day_hour_});
    day_state_receiver_ = watch.receiver;
    day_state_ = std::make_shared<async::WatchSender<FloatingDayState>>(std::move(watch.sender));
    seed_ = std::move(seed);
    co_return Step();
  }

  // The session's shared inputs and the channels; the poll loop when the
  // tracker is built.
  asio::awaitable<Step> start_poll_loop() {
    focus_token_ = lease_.cancel.child();
    inputs_ = std::make_shared<supervise::SessionInputs>(supervise::SessionInputs{lease_, device_, env_.clock});
    start_.executor = app_.executor();
    start_.inputs = inputs_;
    start_.jobs = app_.states().try_get<registry::FeatureSteps>();

    auto drafts = async::Channel<draft_persistence::FocusDraft>::create(kDraftCapacity);
    auto screenshots = async::Channel<focus_pipeline::ScreenshotRequest>::create(kScreenshotCapacity);
    auto ticks = async::Channel<FocusTick>::create(kTickCapacity);
    auto display = async::Channel<DisplaySignal>::create(kDisplaySignalCapacity);
    auto rewards = async::Channel<std::vector<RewardGrant>>::create(kRewardCapacity);
    senders_ = std::make_shared<PipelineSenders>(PipelineSenders{drafts.sender, screenshots.sender, ticks.sender,
                                                                 display.sender, rewards.sender});
    draft_queue_ = std::move(drafts.receiver);
    screenshot_queue_ = std::move(screenshots.receiver);
    tick_queue_ = std::move(ticks.receiver);
    display_queue_ = std::move(display.receiver);
    reward_queue_ = std::move(rewards.receiver);
    auto [config_sender, config_receiver] = focus_pipeline::PollConfigSender::create();
    poll_config_ = std::move(config_sender);

    records_changed_ = focus_records_changed_hook(app_, lease_.commit_gate, user_);
    inputs_->handles->manage(SessionHandles{session_, tokens_, *pool_, adapter_, auth_.transport, device_, preferences_,
                                            room_stamp_, rewards.sender, records_changed_});

    if (!tracker_->wired()) {
      log_not_wired("focus poll loop");
      co_return Step();
    }
    PollLoopBuild build{config_receiver,
                        drafts.sender,
                        screenshots.sender,
                        ticks.sender,
                        std::make_shared<int>(0),
                        room_stamp_,
                        tracker_->shared_handles(),
                        tracker_->new_tick_state(user_, env_.clock->wall_now(), utc_offset_, day_hour_, display.sender),
                        replay_ ? replay_->spool : nullptr,
                        replay_ ? std::move(replay_->segments) : std::vector<SpoolSegment>{},
                        utc_offset_,
                        business_date_,
                        seed_,
                        day_hour_,
                        day_state_receiver_};
    inputs_->handles->manage(
        PollLaunch(tracker_, std::move(build), *pool_, device_.to_string(), env_.clock, poll_failed_));
    start_task("focus.poll", focus_token_);
    co_return Step();
  }

  // A supervised task of the session when a feature registered its job.
  void start_task(std::string_view name, const async::CancellationToken& parent) {
    const supervise::TaskRow* row = supervise::find_supervised_task(name);
    async::CancellationToken token = parent.child();
    auto handle = supervise::start_supervised_task(start_, *row, token);
    if (!handle) return;
    session::register_session_task(*lease_.tasks, std::move(*handle), row->kind, false);
    task_tokens_.emplace(row->name, std::move(token));
  }

  template <class F>
  void spawn_session_task(std::string name, std::uint8_t kind, bool drain, F body) {
    auto handle = async::spawn(app_.executor(), std::move(name), std::move(body));
    session::register_session_task(*lease_.tasks, handle, kind, drain);
  }

  // ---- 12, 13: preferences, activity tags ----

  asio::awaitable<Step> preferences() {
    if (user_preferences_) co_return co_await user::refresh_user_preferences(app_, lease_, *pool_, user_preference_env());
    co_return co_await refresh_preferences_at_sign_in(*pool_, *preferences_, auth_.transport, token_, lease_.commit_gate);
  }

  FeatureInputs feature_inputs(async::CancellationToken token) const {
    return {session_, inputs_->handles, *pool_, adapter_, auth_.transport, device_, std::move(token), token_};
  }

  asio::awaitable<Step> activity_tags() {
    auto tables = co_await run_statements(*pool_, activity_tag_statements());
    for (const char* table : {"activity_tags_local", "activity_tag_rules_local"}) {
      if (!tables) break;
      tables = co_await add_column_if_missing(*pool_, table, "remote_may_exist",
                                              "INTEGER NOT NULL DEFAULT 0 CHECK (remote_may_exist IN (0, 1))");
    }
    if (tables) {
      tables = co_await pool_->run([](db::Connection& c) -> db::Result<void> {
        for (const char* key : {"activity_tags_pull_revision", "activity_tags_state_generation"}) {
          SORVANE_TRY(c.exec("INSERT INTO meta(key, value) VALUES (?, '0') ON CONFLICT(key) DO NOTHING", std::string_view(key)));
        }
        SORVANE_TRY(c.exec("INSERT INTO meta(key, value) VALUES (?, 'cloud') ON CONFLICT(key) DO NOTHING",
                           std::string_view("activity_tags_sync_participation")));
        return {};
      });
    }
    if (!tables) {
      SLOG_WARN(kLogTarget, "ActivityTag migrate 失败：标签命令暂不可用，focus 使用空解析器继续",
                {"error", tables.error().to_string()});
      co_await tags_->clear_slots();
      co_return Step();
    }
    bool local_only = true;
    auto participation = co_await pool_->run([](db::Connection& c) {
      return c.query_one<std::string>("SELECT value FROM meta WHERE key=?", std::string_view("activity_tags_sync_participation"));
    });
    if (!participation) {
      SLOG_WARN(kLogTarget, "ActivityTag 读取本机同步参与策略失败，按仅本机安全启动",
                {"error", logging::Debug{participation.error().to_string()}});
    } else {
      local_only = !(*participation && **participation == "cloud");
    }
    async::CancellationToken token = lease_.cancel.child();
    Prepared prepared = co_await tags_->prepare(feature_inputs(token), resolver_, local_only,
                                                activity_tags_changed_hook(app_, lease_.commit_gate),
                                                activity_tags_sync_status_hook(app_, lease_.commit_gate));
    if (prepared.degraded) SLOG_WARN(kLogTarget, "ActivityTag 初始 resolver 构建失败，等待恢复", {"error", *prepared.degraded});
    co_return co_await publish_feature(std::move(prepared), supervise::Starter::ActivityTags, token,
                                       "ActivityTagRuntimeSlot", "认证 session 已切换，拒绝发布 ActivityTag runtime",
                                       "activity tags runtime");
  }

  // A feature's runtime, published through the gate with its tasks.
  asio::awaitable<Step> publish_feature(Prepared prepared, supervise::Starter starter,
                                        const async::CancellationToken& token, std::string_view slot,
                                        std::string_view refused, std::string_view step) {
    if (!prepared.publication) {
      log_not_wired(step);
      co_return Step();
    }
    const bool ran = co_await publish_runtime(
        lease_.commit_gate, *env_.clock, *prepared.publication,
        [this, starter, &token] { return supervise::start_feature_tasks(start_, starter, token); }, token, slot);
    if (!ran) co_return failed(std::string(refused));
    co_return Step();
  }

  // ---- 14, 15: the focus pipeline's drains, background loops ----

  asio::awaitable<Step> focus_pipeline_drains() {
    spawn_session_task("focus.display_signal_drain", 26, true,
                       [&app = app_, rx = std::move(display_queue_), gate = lease_.commit_gate]() mutable {
                         return run_display_signal_drain(app, std::move(rx), gate);
                       });
    // The screenshot folder layout task comes first.
    auto generation = records_->tracking_generation();
    tracking_generation_ = generation ? *generation : 0;
    if (auto layout = records_->start_screenshot_layout_task(app_, *pool_, lease_.cancel.child(), user_,
                                                             tracking_generation_)) {
      session::register_session_task(*lease_.tasks, std::move(*layout), 36, false);
    }
    if (auto gate_context = records_->screenshot_gate(app_, *pool_, device_, tracking_generation_)) {
      spawn_session_task("focus.screenshot_drain", 21, true,
                         [rx = std::move(screenshot_queue_), context = std::move(*gate_context),
                          gate = lease_.commit_gate, token = lease_.cancel, clock = env_.clock]() mutable {
                           return run_screenshot_drain(std::move(rx), std::move(context), gate, token, clock);
                         });
    } else {
      log_not_wired("screenshot drain");
    }
    auto profiles = async::Channel<AppProfileUpdate>::create(kAppProfileCapacity);
    icons_ = piece_of<IconsPiece>(app_);
    spawn_session_task("focus.app_profile_drain", 23, true,
                       [rx = std::move(profiles.receiver), pool = *pool_, icons = icons_, blocking = env_.blocking,
                        clock = env_.clock]() mutable {
                         return run_app_profile_drain(std::move(rx), pool, icons, blocking, clock);
                       });
    auto room_focus = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    auto friend_status = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    auto toolbox = async::Channel<FocusTickSignal>::create(kSignalCapacity);
    for (auto& [name, rx] : {std::pair{"room.focus_uplink", &room_focus.receiver},
                             std::pair{"friend.uplink", &friend_status.receiver},
                             std::pair{"toolbox.engine", &toolbox.receiver}}) {
      inputs_->mailboxes[name] = supervise::erase_mailbox(
          std::make_shared<supervise::TaskMailbox<FocusTickSignal>>(std::move(*rx), kSignalCapacity));
    }
    spawn_session_task("focus.tick_drain", 22, true,
                       [&app = app_, rx = std::move(tick_queue_), gate = lease_.commit_gate, icons = icons_,
                        preferences = preferences_,
                        out = TickFanOut{friend_status.sender, toolbox.sender, room_focus.sender,
                                         profiles.sender}]() mutable {
                         return run_tick_drain(app, std::move(rx), gate, icons, preferences, std::move(out));
                       });
    co_return Step();
  }

  asio::awaitable<Step> background_loops() {
    // The room stamp, published.
    if (auto slot = app_.states().try_get<RoomStampSlot>()) co_await slot->publish(room_stamp_);
    for (std::string_view name : {"focus.sync", "focus.reward_upload", "room.focus_evidence_upload",
                                  "room.membership_reconciliation", "community.creation_record_upload",
                                  "social.public_focus_app_upload"}) {
      start_task(name, name.starts_with("focus.") ? focus_token_ : lease_.cancel);
    }
    spawn_session_task("focus.reward_drain", 32, true,
                       [&app = app_, rx = std::move(reward_queue_), gate = lease_.commit_gate,
                        user = event_.user_id]() mutable { return run_reward_drain(app, std::move(rx), gate, user); });
    if (user_preferences_) {
      user::start_user_preference_loops(app_, lease_, *pool_, user_preference_env());
    } else {
      PeriodicInputs periodic{session_, preferences_, auth_.transport, *pool_, lease_.cancel.child()};
      spawn_session_task("assembly.app_settings_refresh", 32, false,
                         [periodic] { return run_periodic_app_settings_refresh(periodic); });
      spawn_session_task("assembly.account_preferences_refresh", 32, false,
                         [periodic] { return run_periodic_account_preferences_refresh(periodic); });
    }
    if (records_->commits_drafts()) {
      // Rows are the focus records' own; the texts are sealed with one take of
      // the session's active key.
      auto persistence = std::make_shared<records::RecordsDraftPersistence>(
          *pool_, [adapter = adapter_](std::string_view title, std::string_view document) {
            return seal_draft_texts(adapter, title, document);
          });
      draft_persistence::DrainDeps deps{&app_,
                                        std::move(persistence),
                                        replay_ ? replay_->spool : nullptr,
                                        records_changed_,
                                        lease_.commit_gate,
                                        focus_token_.child(),
                                        draft_failed_,
                                        device_,
                                        env_.clock,
                                        env_.blocking};
      auto drain = draft_persistence::spawn_focus_draft_drain(app_.executor(), std::move(draft_queue_), std::move(deps));
      session::register_session_task(*lease_.tasks, std::move(drain), 20, true);
    } else {
      log_not_wired("focus draft persistence");
    }
    for (std::string_view slot : {"SharedStateSlot", "AvatarStateSlotGeneric", "CreativeSeatStateSlotGeneric",
                                  "RoomSceneStateSlotGeneric", "WalletContextGeneric", "CatalogContextGeneric",
                                  "CommerceContextGeneric"}) {
      log_not_wired(slot);
    }
    co_return Step();
  }

  // ---- 16 to 18: contexts, uplinks, user stream, remote bundle ----

  asio::awaitable<Step> command_contexts() {
    for (std::string_view slot : {"BlueprintCmdContextSlot", "CampaignCmdContextSlot", "SocialCmdContextSlot",
                                  "RoomCmdContextGeneric", "AiContext"}) {
      log_not_wired(slot);
    }
    notification_ = piece_of<NotificationPiece>(app_);
    if (notification_->wired()) {
      co_await notification_->publish_context(session_, tokens_, lease_.cancel.child());
    } else {
      log_not_wired("NotifCmdContextGeneric");
    }
    room_token_ = lease_.cancel.child();
    start_task("room.focus_uplink", room_token_);
    start_task("room.keepalive", lease_.cancel);
    if (auto slot = app_.states().try_get<cmd_ctx::CmdContextSlot>()) {
      co_await slot->publish(cmd_ctx::CmdContextGeneric{auth_.transport, auth_.tokens, event_.user_id,
                                                        auth_.tokens->generation()});
    }
    log_not_wired("FriendShareGate");
    friend_token_ = lease_.cancel.child();
    start_task("friend.uplink", friend_token_);
    co_await piece_of<UserContextPiece>(app_)->publish_context(session_, tokens_, *pool_);
    auto stream = co_await notification_->start_user_stream(app_);
    if (!stream) {
      SLOG_WARN(kLogTarget, "post-login 启动 user 频道 SSE 失败（铃铛实时推送暂不可用）", {"code", stream.error().code},
                {"message", stream.error().message});
    } else {
      SLOG_INFO(kLogTarget, "user 频道 SSE 已随登录启动");
    }
    co_return Step();
  }

  asio::awaitable<Step> remote_bundle() {
    auto connected = co_await notification_->connection_state();
    inputs_->handles->manage(
        RemoteBundleInputs{transport::init_upload_transport(auth_.transport->base_url()), std::move(connected)});
    start_task("telemetry.remote_bundle", lease_.cancel);
    log_not_wired("DataExportContext");
    co_return Step();
  }

  // ---- 19: history transfers and the focus context ----

  asio::awaitable<Step> history_and_focus_context() {
    auto permit = std::make_shared<async::Semaphore>(1);
    HistoryServices services = records_->start_history_transfers(HistoryInputs{
        session_, *pool_, auth_.transport, tokens_, records_changed_, permit, focus_token_.child(),
        focus_token_.child(), device_.to_string()});
    for (auto& worker : services.workers) session::register_session_task(*lease_.tasks, std::move(worker), 33, false);
    if (!services.restore) log_not_wired("history transfers");
    FocusContext context{account_dir_,
                         *pool_,
                         adapter_,
                         auth_.transport,
                         focus_token_,
                         FocusPipelineShared{day_state_, room_stamp_, poll_failed_, draft_failed_,
                                             tracker_->shared_handles()},
                         records_changed_,
                         permit,
                         services.restore,
                         services.backup,
                         user_,
                         device_,
                         utc_offset_};
    if (auto slot = app_.states().try_get<FocusStateSlot>()) {
      LeftInSlots left;
      {
        auto guard = co_await slot->write();
        if (*guard) left.tokens.push_back((*guard)->focus_token);
        *guard = std::move(context);
      }
      co_await shut_down_left(*env_.clock, std::move(left), "FocusStateSlot");
    }
    if (auto fold = records_->fold_v1_imported_apps(app_)) {
      session::register_session_task(*lease_.tasks, std::move(*fold), 33, false);
    }
    co_return Step();
  }

  // ---- 20, 21: notes and toolbox, calendar ----

  asio::awaitable<Step> notes() {
    auto piece = piece_of<NotesPiece>(app_);
    if (auto tables = co_await run_statements(*pool_, notes_statements()); !tables) {
      SLOG_WARN(kLogTarget, "notes migrate 失败：slot 留 None（notes 命令 not_ready），不拖死装配",
                {"e", tables.error().to_string()});
      co_await piece->clear_context_slot();
      co_return Step();
    }
    async::CancellationToken token = lease_.cancel.child();
    Prepared prepared = co_await piece->prepare(feature_inputs(token), notes_changed_hook(app_, lease_.commit_gate));
    co_return co_await publish_feature(std::move(prepared), supervise::Starter::Notes, token, "NotesRuntimeSlot",
                                       "认证 session 已切换，拒绝发布 notes runtime", "notes runtime");
  }

  asio::awaitable<Step> toolbox() {
    auto piece = piece_of<ToolboxPiece>(app_);
    if (auto tables = co_await run_statements(*pool_, toolbox_statements()); !tables) {
      SLOG_WARN(kLogTarget, "toolbox migrate 失败：slot 留 None（toolbox 命令 not_ready），不拖死装配",
                {"e", tables.error().to_string()});
      co_await piece->clear_context_slot();
      co_return Step();
    }
    async::CancellationToken token = lease_.cancel.child();
    Prepared prepared = co_await piece->prepare(feature_inputs(token));
    if (prepared.degraded) SLOG_WARN(kLogTarget, "toolbox 引擎播种失败（使用默认配置继续）", {"e", *prepared.degraded});
    co_return co_await publish_feature(std::move(prepared), supervise::Starter::Toolbox, token, "ToolboxRuntimeSlot",
                                       "认证 session 已切换，拒绝发布 toolbox runtime", "toolbox runtime");
  }

  asio::awaitable<Step> calendar() {
    auto piece = piece_of<CalendarPiece>(app_);
    db::Result<void> tables;
    for (const auto& script : calendar_scripts()) {
      tables = co_await run_statements(*pool_, script);
      if (!tables) break;
    }
    std::optional<std::string> failure;
    if (!tables) {
      failure = tables.error().to_string();
    } else if (auto migrated = co_await migrator::run_migrations(*pool_, std::string(kCalendarScope),
                                                                 calendar_migration_catalog(), env_.clock);
               !migrated) {
      failure = migrated.error().display();
    }
    if (failure) {
      SLOG_WARN(kLogTarget, "calendar migration failed; feature remains not_ready", {"error", *failure});
      co_await piece->clear_context_slot();
      co_return Step();
    }
    auto cleaned = co_await pool_->run([](db::Connection& c) { return c.exec("DELETE FROM calendar_pending_focus_origins"); });
    if (!cleaned) SLOG_WARN(kLogTarget, "stale Calendar focus-origin cleanup failed", {"error", cleaned.error().to_string()});
    async::CancellationToken token = lease_.cancel.child();
    Prepared prepared =
        co_await piece->prepare(feature_inputs(token), calendar_changed_callback(),
                                calendar_sync_status_hook(app_, lease_.commit_gate, user_));
    const bool wired = prepared.publication != nullptr;
    auto published = co_await publish_feature(std::move(prepared), supervise::Starter::Calendar, token,
                                              "CalendarRuntimeSlot",
                                              "authentication session changed; calendar runtime was not published",
                                              "calendar runtime");
    if (published && wired) run_emit(app_, lease_.commit_gate, calendar_runtime_ready(user_));
    co_return published;
  }

  // Each call emits "calendar:changed" from a task of its own.
  Notifier calendar_changed_callback() {
    return [&app = app_, gate = lease_.commit_gate, user = user_] {
      async::spawn(app.executor(), "calendar.changed", [&app, gate, user]() -> asio::awaitable<void> {
        run_emit(app, gate, calendar_changed(user));
        co_return;
      }).detach();
    };
  }

  // ---- 22: the focus runtime, completion, windows ----

  asio::awaitable<Step> finish() {
    focus_pipeline::FocusRuntime runtime;
    runtime.poll_failed = poll_failed_;
    runtime.draft_failed = draft_failed_;
    runtime.tokens.push_back(focus_token_);
    for (const char* name : {"focus.poll", "focus.sync"}) {
      if (auto it = task_tokens_.find(name); it != task_tokens_.end()) runtime.tokens.push_back(it->second);
    }
    runtime.tokens.push_back(room_token_);
    runtime.tokens.push_back(friend_token_);
    runtime.channel_sender = senders_;
    runtime.poll_config = poll_config_;
    if (auto slot = app_.states().try_get<focus_pipeline::FocusRuntimeSlot>()) {
      LeftInSlots left;
      bool ran = false;
      {
        auto guard = co_await slot->write();
        ran = lease_.commit_gate.run_if_current([&] {
          if (*guard) {
            for (const auto& t : (*guard)->tokens) t.cancel();
            left.tokens = std::move((*guard)->tokens);
            for (auto* group : {&(*guard)->tasks.first, &(*guard)->tasks.second}) {
              for (auto& entry : *group) left.tasks.push_back(std::move(entry.handle));
            }
          }
          *guard = std::move(runtime);
        });
      }
      co_await shut_down_left(*env_.clock, std::move(left), "FocusRuntimeSlot");
      if (!ran) co_return failed("认证 session 已切换，拒绝发布 FocusRuntime");
    }
    SLOG_INFO(kLogTarget, "post-login 装配完成（KeyManager / FocusContext / UserContext / SyncLoop / PollLoop）",
              {"user_id", event_.user_id}, {"afk", std::uint64_t{30}});
    settings_file::start_settings_runner(app_, event_.user_id);
    co_await windows();
    co_return Step();
  }

  asio::awaitable<void> windows() {
    const auto getenv = env_.getenv ? env_.getenv : [](const char* name) -> const char* { return std::getenv(name); };
    if (getenv("SORVANE_DISABLE_FLOATING_PREWARM") != nullptr) co_return;
    auto piece = piece_of<WindowsPiece>(app_);
    if (!piece->wired()) {
      log_not_wired("windows");
      co_return;
    }
    bool visible = config::AppConfig{}.floating.visible;
    if (auto config = app_.states().try_get<config::ConfigFile>()) {
      visible = co_await async::run_blocking(env_.blocking, [config] { return config->load_app_config().floating.visible; });
    }
    if (visible) {
      if (auto shown = co_await piece->show_floating_at_sign_in(app_)) {
        SLOG_INFO(kLogTarget, "悬浮窗已自显（post-login，持久态已应用）");
      } else {
        SLOG_WARN(kLogTarget, "悬浮窗启动自显失败（不阻断；用户可经托盘再开）", {"e", shown.error()});
      }
    } else if (!app_.windows().exists("floating")) {
      if (auto built = piece->build_widget_window(app_)) {
        SLOG_INFO(kLogTarget, "悬浮窗已预热（post-login 隐藏建好，首开秒显）");
      } else {
        SLOG_WARN(kLogTarget, "悬浮窗预热失败（不阻断；首次 floating_show 仍懒建兜底）", {"e", built.error()});
      }
    }
    std::expected<bool, std::string> topbar = false;
    if (!app_.windows().exists("topbar")) {
      auto built = piece->build_topbar_window(app_);
      topbar = built ? std::expected<bool, std::string>(true)
                     : (app_.windows().exists("topbar") ? std::expected<bool, std::string>(false)
                                                        : std::expected<bool, std::string>(std::unexpect, built.error()));
    }
    if (!topbar) {
      SLOG_WARN(kLogTarget, "TopBar 预热失败（不阻断；首次 topbar_toggle 仍懒建兜底）", {"e", topbar.error()});
    } else if (*topbar) {
      SLOG_INFO(kLogTarget, "TopBar 已预热（post-login 隐藏建好，首次展开秒显）");
    } else {
      SLOG_DEBUG(kLogTarget, "TopBar 已存在，跳过重复预热");
    }
    auto tray = piece->prewarm_tray_menu(app_);
    if (!tray) {
      SLOG_WARN(kLogTarget, "托盘菜单预热失败（不阻断；首次右键仍懒建兜底）", {"e", tray.error()});
    } else if (*tray) {
      SLOG_INFO(kLogTarget, "托盘菜单已预热（post-login 隐藏建好，首次右键秒显）");
    } else {
      SLOG_DEBUG(kLogTarget, "托盘菜单无需预热（已存在、无托盘图标或已改用原生菜单）");
    }
  }

  platform::Shell& app_;
  const session::LoggedInPayload& event_;
  session::RuntimeLease lease_;
  AssemblyEnv env_;

  ids::Uuid user_;
  auth::AuthState auth_;
  std::optional<std::string> token_;
  std::optional<std::string> spool_token_;
  std::shared_ptr<SessionContext> session_;
  TokenSource tokens_;
  ids::Uuid device_;
  std::shared_ptr<encryption::KeyManager> keys_;
  std::filesystem::path account_dir_;
  std::optional<db::Pool> pool_;
  std::optional<std::filesystem::path> screenshot_dir_;
  std::shared_ptr<FocusRecordsPiece> records_;
  std::shared_ptr<focus::EncryptionAdapter> adapter_;
  std::shared_ptr<ActivityTagsPiece> tags_;
  std::shared_ptr<void> resolver_;
  std::shared_ptr<AccountPreferencesCache> preferences_;
  bool user_preferences_ = false;
  std::shared_ptr<FocusTrackerPiece> tracker_;
  std::optional<SpoolReplay> replay_;
  RoomStampHandle room_stamp_;
  std::int32_t utc_offset_ = 0;
  std::uint8_t day_hour_ = 0;
  std::string business_date_;
  DaySeed seed_;
  async::WatchReceiver<FloatingDayState> day_state_receiver_;
  std::shared_ptr<async::WatchSender<FloatingDayState>> day_state_;

  std::shared_ptr<supervise::SessionInputs> inputs_;
  supervise::SessionStart start_;
  std::map<std::string_view, async::CancellationToken> task_tokens_;
  async::CancellationToken focus_token_;
  async::CancellationToken room_token_;
  async::CancellationToken friend_token_;
  SharedFlag poll_failed_ = std::make_shared<std::atomic<bool>>(false);
  SharedFlag draft_failed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PipelineSenders> senders_;
  std::optional<focus_pipeline::PollConfigSender> poll_config_;
  async::Receiver<draft_persistence::FocusDraft> draft_queue_;
  async::Receiver<focus_pipeline::ScreenshotRequest> screenshot_queue_;
  async::Receiver<FocusTick> tick_queue_;
  async::Receiver<DisplaySignal> display_queue_;
  async::Receiver<std::vector<RewardGrant>> reward_queue_;
  Notifier records_changed_;
  std::uint64_t tracking_generation_ = 0;
  std::shared_ptr<IconsPiece> icons_;
  std::shared_ptr<NotificationPiece> notification_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> assemble_post_login(platform::Shell& app,
                                                                      const session::LoggedInPayload& event,
                                                                      session::RuntimeLease lease, AssemblyEnv env) {
  Body body(app, event, std::move(lease), std::move(env));
  co_return co_await body.run();
}

}  // namespace sorvane::assembly
