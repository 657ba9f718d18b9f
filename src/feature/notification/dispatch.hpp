#pragma once
// What the user stream does with each parsed frame, by its event name:
// rewards, avatar changes and room interactions become page events of
// their own, a diagnostic request wakes the bundle task, and every frame
// but that one reaches the pages as "notification:event". Every event of
// the stream leaves through emit_user_app_event, whose session gate keeps a
// stream of an ended session from reaching the pages of the next one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/mod/lease_registry.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::platform {
class Shell;
}

namespace sorvane::notification {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::feature::notification";
inline constexpr std::string_view kRealtimeTarget = "realtime";
// The code of a failed emit in the delivery-stage log.
inline constexpr std::string_view kEmitFailedCode = "emit_failed";

// What the stream needs of other subsystems.
struct UserStreamHooks {
  // The room interaction payload of a "room_interaction" frame (an object
  // whose members are the payload's, "kind" among them), or none when the
  // data does not make one.
  std::function<std::optional<json::Value>(std::string_view session_user_id, const json::Value& data)>
      build_room_interaction_event;
  // Wakes the remote diagnostic bundle task (a wake-up kept for its next
  // wait).
  std::function<void()> diagnostic_bundle_wakeup;
};

// The stand-ins until their subsystems land: no room interaction payload
// is made, and no bundle task listens.
UserStreamHooks stand_in_user_stream_hooks();

// Where the stream's events go: the shell, behind the session's gate.
struct StreamEmitter {
  platform::Shell* app = nullptr;
  session::SessionCommitGate gate;
};

// Events refused by a stale session, across every user stream of the
// process.
std::uint64_t user_stream_rejected_total() noexcept;

void emit_user_app_event(const StreamEmitter& emitter, std::string_view event, const json::Value& payload);

// "nudge", "reaction" and "quick_phrase" name themselves; anything else,
// a missing kind included, is "unknown".
std::string_view interaction_kind_label(const json::Value* kind) noexcept;

void log_client_delivery_stage(std::string_view stage, std::string_view outcome, std::string_view error_code,
                               std::string_view interaction_kind);

// A notification's data as the pages get it: an actor-backed one cut down
// to {"actor_backed":true,"id":...}, any other object marked false.
void mark_actor_backed(json::Value& data);

// `max_id` of a gap frame's data when it is a non-negative integer, else 0.
std::uint64_t gap_max_id(const json::Value& data) noexcept;

// The "notification:event" payload, kept from frame to frame of one
// stream: its block, its keys and the session's user id are made once.
class FrameEnvelope {
 public:
  explicit FrameEnvelope(std::string_view session_user_id);
  std::string_view session_user_id() const noexcept;
  // The envelope of one frame, holding `data` until clear().
  const json::Value& fill(std::optional<std::uint64_t> id, std::string_view event, json::Value data);
  void clear() noexcept;

 private:
  json::Value& slot(std::string_view key) noexcept;
  json::Value envelope_;
};

void dispatch_user_sse_frame(const StreamEmitter& emitter, const UserStreamHooks& hooks, FrameEnvelope& envelope,
                             std::optional<std::uint64_t> id, std::string_view event, json::Value data);

}  // namespace sorvane::notification
