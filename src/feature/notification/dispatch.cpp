#include "feature/notification/dispatch.hpp"

#include <array>
#include <utility>

#include "feature/notification/view.hpp"
#include "kernel/emit_failure/emit_failure.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::notification {

namespace {

std::atomic<std::uint64_t> g_rejected_total{0};

constexpr std::string_view kRoomInteractionEvent = "room-interaction:event";

bool is_actor_kind(std::string_view type) {
  static constexpr std::array<std::string_view, 5> kinds = {"user_liked", "room_invite", "friend_request",
                                                            "friend_accepted", "room_invite_request"};
  for (std::string_view k : kinds) {
    if (k == type) return true;
  }
  return false;
}

bool is_actor_backed(const json::Object& data) {
  const json::Value* flag = data.find("actor_backed");
  if (flag && flag->is_bool() && flag->as_bool()) return true;
  const json::Value* actor = data.find("actor_user_id");
  if (actor && actor->is_string() && normalize_actor_user_id(actor->as_string())) return true;
  const json::Value* type = data.find("type");
  return type && type->is_string() && is_actor_kind(type->as_string());
}

json::Value object_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  o.reserve(members.size());
  for (const auto& [k, v] : members) o.insert_or_assign(k, v);
  return json::Value(std::move(o));
}

void room_interaction(const StreamEmitter& emitter, const UserStreamHooks& hooks, std::string_view session_user_id,
                      const json::Value& data) {
  std::optional<json::Value> payload;
  if (hooks.build_room_interaction_event) payload = hooks.build_room_interaction_event(session_user_id, data);
  if (!payload) {
    log_client_delivery_stage("room_interaction.normalized", "rejected", "invalid_payload",
                              interaction_kind_label(data.find("kind")));
    return;
  }
  log_client_delivery_stage("room_interaction.normalized", "success", "", interaction_kind_label(payload->find("kind")));
  emit_user_app_event(emitter, kRoomInteractionEvent, *payload);
}

}  // namespace

UserStreamHooks stand_in_user_stream_hooks() {
  return UserStreamHooks{
      [](std::string_view, const json::Value&) -> std::optional<json::Value> { return std::nullopt; },
      [] {},
  };
}

std::uint64_t user_stream_rejected_total() noexcept { return g_rejected_total.load(std::memory_order_relaxed); }

std::string_view interaction_kind_label(const json::Value* kind) noexcept {
  if (kind == nullptr || !kind->is_string()) return "unknown";
  const std::string_view k = kind->as_string();
  if (k == "nudge" || k == "reaction" || k == "quick_phrase") return k;
  return "unknown";
}

void log_client_delivery_stage(std::string_view stage, std::string_view outcome, std::string_view error_code,
                               std::string_view interaction_kind) {
  SLOG_SHARED_EVENT(outcome == "success" ? logging::Level::info : logging::Level::warn, kRealtimeTarget,
                    "room interaction client delivery stage", "room_interaction.client_delivery",
                    {"component", "realtime"}, {"transport", "sse"}, {"operation", stage}, {"outcome", outcome},
                    {"error_code", error_code}, {"interaction_kind", interaction_kind});
}

void emit_user_app_event(const StreamEmitter& emitter, std::string_view event, const json::Value& payload) {
  const bool staged = event == kRoomInteractionEvent;
  const std::string_view label = staged ? interaction_kind_label(payload.find("kind")) : std::string_view();
  std::optional<std::string> failure;
  const bool ran = emitter.gate.run_if_current([&] {
    if (emitter.app == nullptr) return;
    auto emitted = emitter.app->emit_all(event, payload);
    if (!emitted) failure = std::move(emitted.error());
  });
  if (!ran) {
    const std::uint64_t total = g_rejected_total.fetch_add(1, std::memory_order_relaxed) + 1;
    SLOG_WARN(kLogTarget, "user SSE app event rejected by stale session gate", {"component", "realtime"},
              {"operation", "user_sse.emit"}, {"outcome", "rejected"}, {"error_code", "stale_session"},
              {"event_name", event}, {"rejected_total", total});
    if (staged) log_client_delivery_stage("room_interaction.app_emit", "rejected", "stale_session", label);
    return;
  }
  if (failure) {
    emit_failure::log_emit_failure(event, *failure);
    if (staged) log_client_delivery_stage("room_interaction.app_emit", "failure", kEmitFailedCode, label);
    return;
  }
  if (staged) log_client_delivery_stage("room_interaction.app_emit", "success", "", label);
}

void mark_actor_backed(json::Value& data) {
  if (!data.is_object()) return;
  json::Object& o = data.as_object();
  if (!is_actor_backed(o)) {
    o.insert_or_assign("actor_backed", json::Value(false));
    return;
  }
  const json::Value* id = o.find("id");
  std::string text = id && id->is_string() ? std::string(id->as_string()) : std::string();
  json::Object cut;
  cut.reserve(2);
  cut.insert_or_assign("actor_backed", json::Value(true));
  cut.insert_or_assign("id", json::Value(std::move(text)));
  data = json::Value(std::move(cut));
}

std::uint64_t gap_max_id(const json::Value& data) noexcept {
  const json::Value* max = data.find("max_id");
  return max && max->kind() == json::Kind::u64 ? max->as_u64() : 0;
}

FrameEnvelope::FrameEnvelope(std::string_view session_user_id) {
  json::Object o;
  o.reserve(4);
  o.insert_or_assign("data", json::Value());
  o.insert_or_assign("event", json::Value(""));
  o.insert_or_assign("id", json::Value());
  o.insert_or_assign("session_user_id", json::Value(session_user_id));
  envelope_ = json::Value(std::move(o));
}

json::Value& FrameEnvelope::slot(std::string_view key) noexcept { return *envelope_.as_object().find(key); }

std::string_view FrameEnvelope::session_user_id() const noexcept {
  return envelope_.find("session_user_id")->as_string();
}

const json::Value& FrameEnvelope::fill(std::optional<std::uint64_t> id, std::string_view event, json::Value data) {
  slot("data") = std::move(data);
  json::Value& name = slot("event");
  if (name.as_string() != event) name = json::Value(event);
  slot("id") = id ? json::Value(*id) : json::Value();
  return envelope_;
}

void FrameEnvelope::clear() noexcept { slot("data") = json::Value(); }

void dispatch_user_sse_frame(const StreamEmitter& emitter, const UserStreamHooks& hooks, FrameEnvelope& envelope,
                             std::optional<std::uint64_t> id, std::string_view event, json::Value data) {
  const std::string_view session_user_id = envelope.session_user_id();
  if (event == "notification") {
    mark_actor_backed(data);
  } else if (event == "reward_granted") {
    json::Value* grants = data.is_object() ? data.as_object().find("grants") : nullptr;
    if (grants && grants->is_array()) {
      // The grants are lent to this event and go back into the frame's
      // data for the envelope: no copy of them is made.
      json::Object reward;
      reward.reserve(2);
      reward.insert_or_assign("grants", std::move(*grants));
      reward.insert_or_assign("user_id", json::Value(session_user_id));
      json::Value payload(std::move(reward));
      emit_user_app_event(emitter, "reward:granted", payload);
      *grants = std::move(*payload.as_object().find("grants"));
    }
  } else if (event == "avatar_changed") {
    const json::Value* user = data.find("user_id");
    const json::Value* version = data.find("avatar_version");
    if (user && user->is_string() && ids::Uuid::parse(user->as_string()) && version &&
        version->kind() == json::Kind::u64 && version->as_u64() >= 1 && version->as_u64() <= 2'147'483'647) {
      emit_user_app_event(emitter, "avatar:changed",
                          object_of({{"session_user_id", json::Value(session_user_id)}, {"user_id", *user},
                                     {"avatar_version", *version}}));
    }
  } else if (event == "room_interaction") {
    room_interaction(emitter, hooks, session_user_id, data);
  } else if (event == "diagnostic_bundle_requested") {
    if (hooks.diagnostic_bundle_wakeup) hooks.diagnostic_bundle_wakeup();
    return;
  }
  emit_user_app_event(emitter, "notification:event", envelope.fill(id, event, std::move(data)));
  envelope.clear();
}

}  // namespace sorvane::notification
