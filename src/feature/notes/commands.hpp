#pragma once
// The note and topic commands. They work on the local tables only: each
// edit is checked, sealed, written as a dirty row and answered at once; the
// sync loop pushes it later, told through the context's signals. None of
// them emits an event.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feature/notes/context.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/json/codec.hpp"
#include "lib/router/command.hpp"

namespace sorvane::auth {
struct AuthState;
}

namespace sorvane::notes {

struct NoteUpsertArgs {
  std::optional<std::string> id;  // none: a new note
  std::string title;
  std::string body;
  std::string topic_key;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
};

struct NotesIdArgs {
  std::string id;
};

struct NotesSetActiveArgs {
  bool active = false;
};

struct TopicUpsertArgs {
  std::optional<std::string> id;  // none: a new topic
  std::string name;
  std::string color_hex;
  std::int64_t sort_order = 0;
};

constexpr auto json_form(json::Tag<NoteUpsertArgs>) {
  using T = NoteUpsertArgs;
  return json::record<T>("NoteUpsertArgs", json::field<&T::id>("id"), json::field<&T::title>("title"),
                         json::field<&T::body>("body"), json::field<&T::topic_key>("topic_key"),
                         json::field<&T::started_at_ms>("started_at_ms"), json::field<&T::ended_at_ms>("ended_at_ms"));
}
constexpr auto json_form(json::Tag<NotesIdArgs>) {
  return json::record<NotesIdArgs>("NotesIdArgs", json::field<&NotesIdArgs::id>("id"));
}
constexpr auto json_form(json::Tag<NotesSetActiveArgs>) {
  return json::record<NotesSetActiveArgs>("NotesSetActiveArgs", json::field<&NotesSetActiveArgs::active>("active"));
}
constexpr auto json_form(json::Tag<TopicUpsertArgs>) {
  using T = TopicUpsertArgs;
  return json::record<T>("TopicUpsertArgs", json::field<&T::id>("id"), json::field<&T::name>("name"),
                         json::field<&T::color_hex>("color_hex"), json::field<&T::sort_order>("sort_order"));
}

template <class T>
using CmdResult = boost::asio::awaitable<std::expected<T, cmd_ctx::CmdError>>;

CmdResult<std::vector<NoteView>> notes_list(std::shared_ptr<NotesStateSlot> slot, std::shared_ptr<auth::AuthState> auth);
CmdResult<NoteView> notes_upsert(std::shared_ptr<NotesStateSlot> slot, NoteUpsertArgs args);
CmdResult<void> notes_delete(std::shared_ptr<NotesStateSlot> slot, NotesIdArgs args);
CmdResult<void> notes_set_active(std::shared_ptr<NotesStateSlot> slot, std::shared_ptr<NotesActiveFlag> flag,
                                 NotesSetActiveArgs args);
CmdResult<void> notes_force_sync(std::shared_ptr<NotesStateSlot> slot);

CmdResult<std::vector<TopicView>> topics_list(std::shared_ptr<NotesStateSlot> slot,
                                              std::shared_ptr<auth::AuthState> auth);
CmdResult<TopicView> topics_upsert(std::shared_ptr<NotesStateSlot> slot, std::shared_ptr<auth::AuthState> auth,
                                   TopicUpsertArgs args);
CmdResult<void> topics_delete(std::shared_ptr<NotesStateSlot> slot, NotesIdArgs args);

// Topics by sort order, then by name bytes; equal ones keep their order.
void sort_topic_views(std::vector<TopicView>& views);

// "#" and six hexadecimal digits of either case.
bool is_color_hex(std::string_view text) noexcept;

// The bindings of the eight commands.
std::vector<router::Binding> notes_command_bindings();

}  // namespace sorvane::notes
