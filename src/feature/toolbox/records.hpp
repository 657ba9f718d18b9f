#pragma once
// Crossing the sealed boundary of the toolbox records: sealing a todo into
// its row, opening any row's payload, loading every todo, deleting a record,
// and reading a custom reminder's texts. A row that cannot be read becomes a
// placeholder and a warning; only a data key that cannot be had stops a
// command.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/toolbox/commands/frame.hpp"
#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/engine/types.hpp"
#include "feature/toolbox/payload.hpp"

namespace sorvane::toolbox {

inline constexpr std::string_view kPayloadLogTarget = "sorvane_client_lib::feature::toolbox::payload";

// Unicode scalar values; a byte that starts no well-formed sequence counts
// as one.
std::size_t scalar_count(std::string_view s);

// The later of now and the last edit plus 1 ms (saturating), so that a change
// always orders after the one before, whatever the clock says.
std::int64_t next_edit_time(std::int64_t now_ms, std::int64_t last_edited_at_ms);

// The plaintext, none for a placeholder (logged), or the key manager's
// refusal.
boost::asio::awaitable<CmdResult<std::optional<std::string>>> open_toolbox_payload(const ToolboxContextGeneric& ctx,
                                                                                  const SyncRow& row,
                                                                                  std::string_view label,
                                                                                  const encryption::AccessToken& token);

// Serialises with the row's id in "id", checks the size and seals.
boost::asio::awaitable<CmdResult<SealedColumns>> seal_todo(const ToolboxContextGeneric& ctx, std::string_view id,
                                                           const TodoPayload& payload);
// seal_todo, then the row upserted as changed.
boost::asio::awaitable<CmdResult<void>> write_sealed_todo(const ToolboxContextGeneric& ctx, std::string_view id,
                                                          const TodoPayload& payload, std::int64_t edited_at_ms);

struct LoadedTodo {
  SyncRow row;
  std::optional<TodoPayload> payload;  // none: a placeholder
};
// Every live todo in id order.
boost::asio::awaitable<CmdResult<std::vector<LoadedTodo>>> load_todo_rows(const ToolboxContextGeneric& ctx,
                                                                         const encryption::AccessToken& token);

// Removes a record that never reached the service with a change of its own,
// else leaves a tombstone and wakes the sync loop.
boost::asio::awaitable<CmdResult<void>> delete_toolbox_record(const ToolboxContextGeneric& ctx, ToolboxKind kind,
                                                              std::string_view id, std::int64_t now_ms);

// The texts of a custom reminder: "自定义提醒不存在" when it has no live row;
// none when its payload cannot be read or belongs to another row.
boost::asio::awaitable<CmdResult<std::optional<ReminderDetails>>> read_custom_reminder_texts(
    const ToolboxContextGeneric& ctx, const std::string& id, const encryption::AccessToken& token);

}  // namespace sorvane::toolbox
