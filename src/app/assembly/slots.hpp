#pragma once
// The per-account values the assembly owns and publishes: the focus command
// context, the pixel-art context and the room membership stamp, each in a
// process slot of its own that the logout teardown empties.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/semaphore.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/watch.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/ids/uuid.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::focus {
class EncryptionAdapter;
}

namespace sorvane::assembly {

// ---- Room membership stamp ----

// The room the user is a member of, as this account knows it. Copies share
// it. Room commands change it locally; the sign-in hydration fills it once,
// unless a local change settled it first.
class RoomStampHandle {
 public:
  RoomStampHandle();

  std::optional<ids::Uuid> current() const;
  // A receiver told of every change.
  async::WatchReceiver<std::optional<ids::Uuid>> subscribe() const;
  std::uint64_t local_changes() const;
  bool settled() const;

  // A room command's change: counted, settled, stored.
  void set_local(std::optional<ids::Uuid> room) const;
  // The hydration's answer; false when a local change settled the stamp first.
  bool deliver_hydration(std::optional<ids::Uuid> room) const;

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t changes = 0;
    bool settled = false;
    async::WatchSender<std::optional<ids::Uuid>> sender;
  };
  std::shared_ptr<State> state_;
};

struct RoomStampSlot : async::Slot<RoomStampHandle> {};

// ---- Floating day state ----

struct DaySeedEntry {
  std::string display_name;
  std::uint64_t total_ms = 0;
  bool operator==(const DaySeedEntry&) const = default;
};
// By bundle id.
using DaySeed = std::map<std::string, DaySeedEntry, std::less<>>;

// What the floating window's day totals start from; watched by the poll
// loop's restarts and changed by the visual day start command.
struct FloatingDayState {
  DaySeed seed;
  std::string business_date;
  std::int32_t utc_offset_minutes = 0;
  std::uint8_t day_start_hour = 0;
  bool operator==(const FloatingDayState&) const = default;
};

// ---- Focus command context ----

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The focus pipeline's shared parts that the focus commands reach.
struct FocusPipelineShared {
  std::shared_ptr<async::WatchSender<FloatingDayState>> day_state;
  RoomStampHandle room_stamp;
  SharedFlag poll_failed;
  SharedFlag draft_failed;
  // The focus tracker's own shared handles; none while it is not built.
  std::shared_ptr<void> tracker;
};

struct FocusContext {
  std::filesystem::path account_dir;
  db::Pool pool;
  std::shared_ptr<focus::EncryptionAdapter> adapter;
  std::shared_ptr<transport::HttpAuthTransport> transport;
  async::CancellationToken focus_token;
  FocusPipelineShared pipeline;
  std::function<void()> records_changed;
  std::shared_ptr<async::Semaphore> history_permit;
  // The history restore and local backup services; none while the focus
  // records are not built.
  std::shared_ptr<void> restore_service;
  std::shared_ptr<void> backup_service;
  ids::Uuid user;
  ids::Uuid device;
  std::int32_t utc_offset_minutes = 0;
};

struct FocusStateSlot : async::Slot<FocusContext> {};

// ---- Pixel art ----

struct PixelartContext {
  db::Pool pool;
  session::RuntimeLease lease;
  ids::Uuid user;
  ids::Uuid device;
};

struct PixelartStateSlot : async::Slot<PixelartContext> {};

}  // namespace sorvane::assembly
