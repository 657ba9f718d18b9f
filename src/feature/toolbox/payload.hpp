#pragma once
// The plaintexts of the sealed toolbox records and the forms in which the
// records reach the pages. Readers take JSON text: a repeated key, a value
// of the wrong type or text after the value fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/json/codec.hpp"

namespace sorvane::toolbox {

// A sealed plaintext may hold at most this many bytes: with the 16-byte tag
// the ciphertext stays within 16 KiB.
inline constexpr std::size_t kMaxPayloadBytes = 16'368;

struct TodoPayload {
  std::optional<std::string> id;
  std::uint32_t schema = 0;
  std::string title;
  bool is_completed = false;
  std::string sort_key;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> completed_at_ms;
  std::optional<std::int64_t> archived_at_ms;
  bool operator==(const TodoPayload&) const = default;
};

constexpr auto json_form(json::Tag<TodoPayload>) {
  using T = TodoPayload;
  constexpr auto d = json::defaulted;
  return json::record<T>("TodoPayload", json::field<&T::id>("id", d), json::field<&T::schema>("schema", d),
                         json::field<&T::title>("title", d), json::field<&T::is_completed>("is_completed", d),
                         json::field<&T::sort_key>("sort_key", d), json::field<&T::created_at_ms>("created_at_ms", d),
                         json::field<&T::completed_at_ms>("completed_at_ms", d),
                         json::field<&T::archived_at_ms>("archived_at_ms", d));
}

struct ReminderPayload {
  std::optional<std::string> id;
  std::int32_t schema = 1;
  std::string name;
  std::string message;
  std::int64_t created_at_ms = 0;
  bool operator==(const ReminderPayload&) const = default;
};

constexpr auto json_form(json::Tag<ReminderPayload>) {
  using T = ReminderPayload;
  return json::record<T>("ReminderPayload", json::field<&T::id>("id"), json::field<&T::schema>("schema"),
                         json::field<&T::name>("name"), json::field<&T::message>("message"),
                         json::field<&T::created_at_ms>("created_at_ms"));
}

using Pause = std::pair<std::int64_t, std::int64_t>;

struct SessionPayload {
  std::optional<std::string> id;
  std::int32_t schema = 0;
  std::string label;
  std::optional<std::string> preset_name;
  std::int64_t duration_minutes = 0;
  std::int64_t elapsed_seconds = 0;
  std::int64_t focused_seconds = 0;
  std::int64_t started_at_ms = 0;
  std::int64_t completed_at_ms = 0;
  std::optional<std::string> tag_id;
  std::vector<Pause> pauses;
  bool operator==(const SessionPayload&) const = default;
};

constexpr auto json_form(json::Tag<SessionPayload>) {
  using T = SessionPayload;
  constexpr auto d = json::defaulted;
  constexpr auto omit = json::defaulted | json::skip_if_empty;
  return json::record<T>(
      "SessionPayload", json::field<&T::id>("id", d), json::field<&T::schema>("schema", d),
      json::field<&T::label>("label", d), json::field<&T::preset_name>("preset_name", d),
      json::field<&T::duration_minutes>("duration_minutes", d),
      json::field<&T::elapsed_seconds>("elapsed_seconds", d),
      json::field<&T::focused_seconds>("focused_seconds", d), json::field<&T::started_at_ms>("started_at_ms", d),
      json::field<&T::completed_at_ms>("completed_at_ms", d), json::field<&T::tag_id>("tag_id", omit),
      json::field<&T::pauses>("pauses", omit));
}

std::string serialize_todo_payload(const TodoPayload& p);
std::string serialize_reminder_payload(const ReminderPayload& p);
std::string serialize_session_payload(const SessionPayload& p);

template <class T>
std::expected<T, json::Error> read_payload(std::string_view text) {
  return json::decode<T>(text);
}

// ---- Views -----------------------------------------------------------------

inline constexpr std::string_view kSealedPlaceholder = "⟨已加密⟩";

struct TodoView {
  std::string id;
  std::string title;
  bool is_completed = false;
  std::string sort_key;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> completed_at_ms;
  std::optional<std::int64_t> archived_at_ms;
  std::int64_t edited_at_ms = 0;
  std::int64_t dirty = 0;
  std::optional<std::string> reject_reason;
  bool placeholder = false;
  bool operator==(const TodoView&) const = default;
};

constexpr auto json_form(json::Tag<TodoView>) {
  using T = TodoView;
  return json::record<T>("TodoView", json::field<&T::id>("id"), json::field<&T::title>("title"),
                         json::field<&T::is_completed>("is_completed"), json::field<&T::sort_key>("sort_key"),
                         json::field<&T::created_at_ms>("created_at_ms"),
                         json::field<&T::completed_at_ms>("completed_at_ms"),
                         json::field<&T::archived_at_ms>("archived_at_ms"),
                         json::field<&T::edited_at_ms>("edited_at_ms"), json::field<&T::dirty>("dirty"),
                         json::field<&T::reject_reason>("reject_reason"), json::field<&T::placeholder>("placeholder"));
}

struct ReminderView {
  std::string id;
  std::string name;
  std::string message;
  std::int64_t created_at_ms = 0;
  std::int64_t edited_at_ms = 0;
  std::int64_t dirty = 0;
  std::optional<std::string> reject_reason;
  bool placeholder = false;
  bool operator==(const ReminderView&) const = default;
};

constexpr auto json_form(json::Tag<ReminderView>) {
  using T = ReminderView;
  return json::record<T>("ReminderView", json::field<&T::id>("id"), json::field<&T::name>("name"),
                         json::field<&T::message>("message"), json::field<&T::created_at_ms>("created_at_ms"),
                         json::field<&T::edited_at_ms>("edited_at_ms"), json::field<&T::dirty>("dirty"),
                         json::field<&T::reject_reason>("reject_reason"), json::field<&T::placeholder>("placeholder"));
}

struct SessionView {
  std::string id;
  std::string label;
  std::optional<std::string> preset_name;
  std::optional<std::string> tag_id;
  std::int64_t duration_minutes = 0;
  std::int64_t elapsed_seconds = 0;
  std::int64_t focused_seconds = 0;
  std::int64_t started_at_ms = 0;
  std::int64_t completed_at_ms = 0;
  std::vector<Pause> pauses;
  bool operator==(const SessionView&) const = default;
};

constexpr auto json_form(json::Tag<SessionView>) {
  using T = SessionView;
  return json::record<T>("SessionView", json::field<&T::id>("id"), json::field<&T::label>("label"),
                         json::field<&T::preset_name>("preset_name"), json::field<&T::tag_id>("tag_id"),
                         json::field<&T::duration_minutes>("duration_minutes"),
                         json::field<&T::elapsed_seconds>("elapsed_seconds"),
                         json::field<&T::focused_seconds>("focused_seconds"),
                         json::field<&T::started_at_ms>("started_at_ms"),
                         json::field<&T::completed_at_ms>("completed_at_ms"), json::field<&T::pauses>("pauses"));
}

struct SessionsTodayStats {
  std::uint64_t count = 0;
  std::int64_t plan_minutes = 0;
  std::int64_t focused_minutes = 0;
  bool operator==(const SessionsTodayStats&) const = default;
};

constexpr auto json_form(json::Tag<SessionsTodayStats>) {
  using T = SessionsTodayStats;
  return json::record<T>("SessionsTodayStats", json::field<&T::count>("count"),
                         json::field<&T::plan_minutes>("plan_minutes"),
                         json::field<&T::focused_minutes>("focused_minutes"));
}

struct SessionsTodayReply {
  std::vector<SessionView> sessions;
  SessionsTodayStats stats;
  bool operator==(const SessionsTodayReply&) const = default;
};

constexpr auto json_form(json::Tag<SessionsTodayReply>) {
  using T = SessionsTodayReply;
  return json::record<T>("SessionsTodayReply", json::field<&T::sessions>("sessions"), json::field<&T::stats>("stats"));
}

struct TodoArchivePage {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::int64_t prev_anchor_ms = 0;
  std::int64_t next_anchor_ms = 0;
  std::vector<TodoView> items;
  bool operator==(const TodoArchivePage&) const = default;
};

constexpr auto json_form(json::Tag<TodoArchivePage>) {
  using T = TodoArchivePage;
  return json::record<T>("TodoArchivePage", json::field<&T::from_ms>("from_ms"), json::field<&T::to_ms>("to_ms"),
                         json::field<&T::prev_anchor_ms>("prev_anchor_ms"),
                         json::field<&T::next_anchor_ms>("next_anchor_ms"), json::field<&T::items>("items"));
}

}  // namespace sorvane::toolbox
