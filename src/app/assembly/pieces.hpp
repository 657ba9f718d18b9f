#pragma once
// The parts of the assembly that belong to features built by their own
// issues. Each piece is an interface whose base class is the stand-in used
// while its feature is not part of the build: it does nothing, or the least
// the assembly relies on, and the step that calls it logs DEBUG
// "post-login step not wired". A feature replaces the stand-in from its own
// directory by registering its implementation in its registration function:
//
//   void register_notes(registry::Feature& f) {
//     assembly::provide<assembly::NotesPiece>(f, [](const registry::SetupInputs&) {
//       return std::make_shared<NotesAssembly>();
//     });
//   }
//
// Each piece has a process state number of its own (100 to 119), so two
// features that replace the same piece are refused like any other state
// taken twice. Supervised loops are not pieces: a feature registers their
// jobs by task name (app/supervise/session_tasks.hpp), and a loop without a
// job is not started.

#include <boost/asio/awaitable.hpp>
#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assembly/context.hpp"
#include "app/assembly/slots.hpp"
#include "app/draft_persistence/draft_persistence.hpp"
#include "app/focus_pipeline/focus_runtime.hpp"
#include "app/focus_pipeline/screenshots.hpp"
#include "app/supervise/focus_poll.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "lib/registry/feature_registry.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus {
class EncryptionAdapter;
class SpoolTitleCipher;
}

namespace sorvane::assembly {

// ---- Registration ----

template <class P>
void provide(registry::Feature& f, std::function<std::shared_ptr<P>(const registry::SetupInputs&)> build) {
  f.service<P>(P::kStateNumber, P::kStateName, std::move(build));
}

// The registered piece, or its stand-in.
template <class P>
std::shared_ptr<P> piece_of(platform::Shell& app) {
  if (auto registered = app.states().try_get<P>()) return registered;
  return std::make_shared<P>();
}

// ---- The focus pipeline's messages ----

struct DisplaySignal {
  std::string session_id;
  std::int64_t revision = 0;
  std::int64_t expires_at_ms = 0;
  bool operator==(const DisplaySignal&) const = default;
};

struct FocusTick {
  std::string bundle_id;
  std::string label;
  std::optional<std::string> exe_path;
  std::uint64_t value = 0;  // not read by the drain
  std::uint8_t flag = 0;
};

// What the room and friend uplinks and the toolbox engine get of a tick.
struct FocusTickSignal {
  std::string bundle_id;
  std::string label;
  bool whitelisted = false;
  bool flag = false;
  bool operator==(const FocusTickSignal&) const = default;
};

struct AppProfileUpdate {
  std::string bundle_id;
  std::string exe_path;
};

// ---- Focus tracker (spool and poll loop) ----

// A window title sealed for the spool, as text.
struct SpooledTitle {
  std::string ciphertext_b64;
  std::string nonce_b64;
  std::int32_t dek_version = 0;
};

struct SpoolRecord {
  SpooledTitle title;
  std::any body;  // the rest of the record, the tracker's own
};

struct SpoolDecoded {
  enum class Kind : std::uint8_t { Record, KeptForLater, Unreadable };
  Kind kind = Kind::Unreadable;
  SpoolRecord record;
};

// A focus segment made from a spooled record.
struct SpoolSegment {
  ids::Uuid id;
  std::any body;
};

struct SpoolFrame {
  std::vector<std::uint8_t> bytes;  // the 12-byte frame header, then the payload
  std::span<const std::uint8_t> payload() const {
    return bytes.size() > 12 ? std::span<const std::uint8_t>(bytes).subspan(12) : std::span<const std::uint8_t>();
  }
};

struct LoadedSpool {
  std::vector<SpoolFrame> frames;
  std::uint64_t dropped_bytes = 0;
  std::any state;  // the open file and what the tracker keeps of it
};

struct ReplayedFrame {
  ids::Uuid segment_id;
  SpoolFrame frame;
};

// The spool of a sign-in after its replay, with the segments that the first
// poll loop saves first.
struct SpoolReplay {
  std::shared_ptr<draft_persistence::FocusSpool> spool;
  std::vector<SpoolSegment> segments;
};

inline constexpr std::size_t kSpoolHeaderSize = 24;
inline constexpr std::size_t kSpoolCapacity = 2048;

// What a poll loop is built from, in the order the builder takes it.
struct PollLoopBuild {
  // The configuration watch and the loop's output channels.
  focus_pipeline::PollConfigReceiver config;
  async::Sender<draft_persistence::FocusDraft> drafts;
  async::Sender<focus_pipeline::ScreenshotRequest> screenshots;
  async::Sender<FocusTick> ticks;
  std::shared_ptr<void> registry;  // fresh for the sign-in
  RoomStampHandle room_stamp;
  // The tracker's shared handles and the focus tick state.
  std::shared_ptr<void> tracker;
  std::shared_ptr<void> tick_state;
  // The spool, with the segments that the first loop saves first.
  std::shared_ptr<draft_persistence::FocusSpool> spool;
  std::vector<SpoolSegment> segments;
  // The day: offset, business date and seed; then the capped hour with the
  // floating day state.
  std::int32_t utc_offset_minutes = 0;
  std::string business_date;
  DaySeed seed;
  std::uint8_t day_start_hour = 0;
  async::WatchReceiver<FloatingDayState> day_state;
};

class FocusTrackerPiece : public std::enable_shared_from_this<FocusTrackerPiece> {
 public:
  static constexpr int kStateNumber = 100;
  static constexpr std::string_view kStateName = "FocusTrackerPiece";
  virtual ~FocusTrackerPiece() = default;

  // Whether the spool and the poll loop are built.
  virtual bool wired() const { return false; }

  // The whole sign-in replay of the spool at `path`; none: the session
  // records without a spool. The base runs the steps below one by one.
  virtual boost::asio::awaitable<std::optional<SpoolReplay>> replay_spool(std::shared_ptr<focus::EncryptionAdapter> adapter,
                                                                          const std::filesystem::path& path,
                                                                          async::BlockingPool blocking);
  // Blocking: the key versions of the readable frames' titles, first seen
  // first; empty for a missing, short, foreign or unreadable file.
  virtual std::vector<std::int32_t> scan_spool_dek_versions(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> header);
  // Held while the spool exists; a refusal when the path is claimed already.
  virtual std::expected<std::shared_ptr<void>, std::string> claim_spool_path(const std::filesystem::path& path);
  // Blocking: the valid frames, the damaged tail already cut off.
  virtual std::expected<LoadedSpool, std::string> load_spool_frames(const std::filesystem::path& path,
                                                                    std::span<const std::uint8_t> header);
  virtual SpoolDecoded decode_spool_record(std::span<const std::uint8_t> payload);
  virtual std::expected<SpoolSegment, std::string> spool_record_to_segment(const SpoolRecord& record,
                                                                           const std::string& title,
                                                                           std::any& conversion);
  // Blocking: the open spool over the replayed, kept and dropped frames.
  virtual std::expected<std::shared_ptr<draft_persistence::FocusSpool>, std::string> finish_spool_replay(
      LoadedSpool loaded, std::vector<ReplayedFrame> replayed, std::vector<SpoolFrame> kept, std::uint64_t dropped,
      std::size_t capacity, std::shared_ptr<focus::SpoolTitleCipher> cipher, std::shared_ptr<void> claim);

  // The tracker's eight shared handles, and the tick state of a sign-in.
  virtual std::shared_ptr<void> shared_handles() { return nullptr; }
  virtual std::shared_ptr<void> new_tick_state(const ids::Uuid& user, async::Clock::WallTime now,
                                               std::int32_t utc_offset_minutes, std::uint8_t day_start_hour,
                                               async::Sender<DisplaySignal> display_signals);
  // Builds one poll loop and spawns it under the token.
  virtual async::JoinHandle<supervise::PollLoopEnd> spawn_poll_loop(platform::Shell& app, PollLoopBuild build,
                                                                     async::CancellationToken token);
};

// ---- Focus records (screenshots, drafts, history) ----

struct ScreenshotRootError {
  std::string code;
  std::string message;
};

struct HistoryServices {
  std::shared_ptr<void> restore;
  std::shared_ptr<void> backup;
  std::vector<async::TaskHandle> workers;  // restore first, then backup
};

struct HistoryInputs {
  std::shared_ptr<const SessionContext> session;
  db::Pool pool;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  TokenSource tokens;
  Notifier records_changed;
  std::shared_ptr<async::Semaphore> permit;
  async::CancellationToken restore_token;
  async::CancellationToken backup_token;
  std::string device_id;
};

class FocusRecordsPiece {
 public:
  static constexpr int kStateNumber = 101;
  static constexpr std::string_view kStateName = "FocusRecordsPiece";
  virtual ~FocusRecordsPiece() = default;

  // Blocking; holds the screenshot-settings lock while it runs.
  virtual std::expected<std::filesystem::path, ScreenshotRootError> assign_screenshot_root(
      const std::filesystem::path& app_data_dir, const std::filesystem::path& screenshot_dir, const ids::Uuid& user,
      const ids::Uuid& device);
  virtual std::expected<std::uint64_t, cmd_ctx::CmdError> tracking_generation();
  virtual std::optional<async::TaskHandle> start_screenshot_layout_task(platform::Shell& app, db::Pool pool,
                                                                        async::CancellationToken token,
                                                                        const ids::Uuid& user,
                                                                        std::uint64_t generation);
  // What the screenshot drain gates its requests with; none: no drain.
  virtual std::optional<focus_pipeline::GateContext> screenshot_gate(platform::Shell& app, db::Pool pool,
                                                                     const ids::Uuid& device,
                                                                     std::uint64_t generation);
  // Whether this build's focus records take the drafts (their rows and one
  // transaction each); none: drafts cannot be made durable.
  virtual bool commits_drafts() const { return false; }
  virtual HistoryServices start_history_transfers(HistoryInputs inputs);
  virtual std::optional<async::TaskHandle> fold_v1_imported_apps(platform::Shell& app);
};

// ---- Runtime features ----

struct FeatureInputs {
  std::shared_ptr<const SessionContext> session;
  // What the session's jobs look up by type: a piece adds its loops' state
  // here before their tasks start.
  std::shared_ptr<platform::StateRegistry> handles;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> adapter;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  ids::Uuid device;
  async::CancellationToken token;  // the feature's, a child of the session's
  std::optional<std::string> access_token;
};

// A piece's prepared publication, and a failure of the preparation that only
// degrades the feature.
struct Prepared {
  std::unique_ptr<RuntimePublication> publication;
  std::optional<std::string> degraded;
};

class ActivityTagsPiece {
 public:
  static constexpr int kStateNumber = 102;
  static constexpr std::string_view kStateName = "ActivityTagsPiece";
  virtual ~ActivityTagsPiece() = default;
  // The resolver the focus pipeline shares, empty at sign-in.
  virtual std::shared_ptr<void> new_shared_resolver() { return nullptr; }
  // Both slots emptied, the state slot first.
  virtual boost::asio::awaitable<void> clear_slots();
  // Store, initial resolver (its failure is `degraded`), runtime with its
  // initial sync state. No publication: not wired.
  virtual boost::asio::awaitable<Prepared> prepare(FeatureInputs inputs, std::shared_ptr<void> resolver,
                                                   bool local_only, PayloadNotifier changed,
                                                   PayloadNotifier sync_status);
};

class NotesPiece {
 public:
  static constexpr int kStateNumber = 103;
  static constexpr std::string_view kStateName = "NotesPiece";
  virtual ~NotesPiece() = default;
  virtual boost::asio::awaitable<void> clear_context_slot();
  virtual boost::asio::awaitable<Prepared> prepare(FeatureInputs inputs, Notifier changed);
};

class ToolboxPiece {
 public:
  static constexpr int kStateNumber = 104;
  static constexpr std::string_view kStateName = "ToolboxPiece";
  virtual ~ToolboxPiece() = default;
  virtual boost::asio::awaitable<void> clear_context_slot();
  // Seeding failures are `degraded`. The engine's job reads the focus tick
  // signals from its mailbox ("toolbox.engine"); its change notifier is
  // toolbox_changed_hook over the engine's wake-up signal.
  virtual boost::asio::awaitable<Prepared> prepare(FeatureInputs inputs);
  // The user of the context in its slot, when there is one.
  virtual boost::asio::awaitable<std::optional<ids::Uuid>> context_user() { co_return std::nullopt; }
};

class CalendarPiece {
 public:
  static constexpr int kStateNumber = 105;
  static constexpr std::string_view kStateName = "CalendarPiece";
  virtual ~CalendarPiece() = default;
  virtual boost::asio::awaitable<void> clear_context_slot();
  virtual boost::asio::awaitable<Prepared> prepare(FeatureInputs inputs, Notifier changed, Notifier sync_status);
};

// ---- Notification centre, user stream, user context ----

class NotificationPiece {
 public:
  static constexpr int kStateNumber = 106;
  static constexpr std::string_view kStateName = "NotificationPiece";
  virtual ~NotificationPiece() = default;
  virtual bool wired() const { return false; }
  virtual boost::asio::awaitable<void> publish_context(std::shared_ptr<const SessionContext> session,
                                                       TokenSource tokens, async::CancellationToken token);
  // The user stream start that "user_sse_resume" runs too.
  virtual boost::asio::awaitable<std::expected<void, cmd_ctx::CmdError>> start_user_stream(platform::Shell& app);
  // A receiver of the running stream's connection state.
  virtual boost::asio::awaitable<std::optional<async::WatchReceiver<bool>>> connection_state() {
    co_return std::nullopt;
  }
};

class UserContextPiece {
 public:
  static constexpr int kStateNumber = 107;
  static constexpr std::string_view kStateName = "UserContextPiece";
  virtual ~UserContextPiece() = default;
  virtual boost::asio::awaitable<void> publish_context(std::shared_ptr<const SessionContext> session,
                                                       TokenSource tokens, db::Pool pool);
};

// ---- Windows, tray and icons ----

class WindowsPiece {
 public:
  static constexpr int kStateNumber = 108;
  static constexpr std::string_view kStateName = "WindowsPiece";
  virtual ~WindowsPiece() = default;
  virtual bool wired() const { return false; }
  virtual boost::asio::awaitable<std::expected<void, std::string>> show_floating_at_sign_in(platform::Shell& app);
  virtual std::expected<void, std::string> build_widget_window(platform::Shell& app);
  virtual std::expected<void, std::string> build_topbar_window(platform::Shell& app);
  // True: built; false: nothing to do; a text: it failed.
  virtual std::expected<bool, std::string> prewarm_tray_menu(platform::Shell& app);
};

class IconsPiece {
 public:
  static constexpr int kStateNumber = 109;
  static constexpr std::string_view kStateName = "IconsPiece";
  virtual ~IconsPiece() = default;
  // Whether the registry entry changed.
  virtual bool update_app_icon_registry(std::string_view /*bundle_id*/, const std::optional<std::string>& /*exe_path*/) {
    return false;
  }
  // 0 "FileDescription", 1 "ProductName" of the executable's version
  // resource; none on this platform until icons are built.
  virtual std::optional<std::string> read_exe_version_string(const std::filesystem::path& /*exe*/, int /*which*/) {
    return std::nullopt;
  }
};

}  // namespace sorvane::assembly
