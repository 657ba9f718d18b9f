#pragma once

// The shared body of the V1 import commands: runs the import, turns its
// outcome into the command's, and after an import that ran folds the
// imported applications into their groups and reports the migration in
// the background. The import itself and what it gathers from the session
// belong to the migration feature, reached through `V1ImportPorts`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "feature/focus/commands/context.hpp"
#include "feature/focus/merges/app_groups.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/json/value.hpp"

namespace sorvane::focus::merges {

enum class V1ImportOutcome : std::uint8_t { ran, not_found, cancelled, not_v1_file, not_writable };
std::string_view outcome_text(V1ImportOutcome outcome);

struct V1ImportRequest {
  std::string user_id;
  std::uint8_t source_flag = 0;  // 0: the local data, 1: a chosen file
  json::Value params;            // the V1 source and the command's options, passed on unchanged
  async::CancellationToken cancel;
};

struct V1ImportRan {
  json::Value report;
  json::Value summary;  // what the migration report sends
};
struct V1ImportNotRun {
  std::uint8_t kind = 0;
};
struct V1ImportFailed {
  std::string text;
};
using V1ImportResult = std::variant<V1ImportRan, V1ImportNotRun, V1ImportFailed>;

class V1ImportPorts {
 public:
  virtual ~V1ImportPorts() = default;
  // The session's access token; none goes on without one.
  virtual boost::asio::awaitable<std::optional<std::string>> access_token() = 0;
  // Gathers the request's user's contexts and runs the import.
  virtual boost::asio::awaitable<V1ImportResult> import_v1_data(const V1ImportRequest& request,
                                                                std::optional<std::string> access_token) = 0;
  virtual boost::asio::awaitable<void> report_client_migration(json::Value summary,
                                                               std::optional<std::string> access_token) = 0;
};

struct V1ImportReply {
  V1ImportOutcome outcome = V1ImportOutcome::ran;
  std::optional<json::Value> report;
};

boost::asio::awaitable<std::expected<V1ImportReply, cmd_ctx::CmdError>> run_v1_import(
    V1ImportRequest request, std::shared_ptr<V1ImportPorts> ports,
    std::shared_ptr<commands::FocusContextSource> focus, std::shared_ptr<AppGroupsAccess> groups);

}  // namespace sorvane::focus::merges
