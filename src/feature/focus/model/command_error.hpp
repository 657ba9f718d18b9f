#pragma once
// The focus commands' error value {code, message}, its builders and the
// conversions from the focus layers' errors.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "feature/focus/model/focus_db_error.hpp"
#include "kernel/json/codec.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::focus {

struct CommandError {
  std::string code;
  std::string message;
  bool operator==(const CommandError&) const = default;
};

// {"code", "message"}; no "reason".
constexpr auto json_form(json::Tag<CommandError>) {
  return json::record<CommandError>("struct FocusCommandError", json::field<&CommandError::code>("code"),
                                    json::field<&CommandError::message>("message"));
}

CommandError cmd_error_invalid_argument(std::string_view message);
CommandError cmd_error_focus_db(const FocusDbError& error);
CommandError cmd_error_focus_not_ready();

// The focus encryption adapter's failure.
struct FocusSealError {
  struct KeyManager {
    std::string text;
  };
  struct Codec {
    std::string text;
  };
  struct Utf8 {};
  std::variant<KeyManager, Codec, Utf8> cause;
};
CommandError cmd_error_encryption(const FocusSealError& error);

// The archived-day restore's failure.
struct ArchivedRestoreError {
  struct InvalidResponse {
    std::string text;
  };
  struct InvalidBusinessDate {};
  struct Cancelled {};
  std::variant<FocusDbError, transport::TransportError, InvalidResponse, InvalidBusinessDate, Cancelled> cause;
};
// A service reason becomes the code only when it is a plain snake_case tag
// of at most 64 bytes; any other reason gives "remote_error" (the reason
// still stands, quoted, in the message).
CommandError cmd_error_archived_restore(const ArchivedRestoreError& error);
// "invalid response" carrying "invalid history day response".
ArchivedRestoreError invalid_history_day_response();

// The history restore's failure; only its code reaches the page, with a
// fixed message.
struct HistoryRestoreError {
  enum class Kind : std::uint8_t { invalid_range, job_exists, job_not_found, cancelled, failure, database, job_database };
  Kind kind = Kind::failure;
  std::string code;  // of `failure`
  std::optional<FocusDbError> db;  // of `job_database`, dropped here
};
CommandError cmd_error_history_restore(const HistoryRestoreError& error);

}  // namespace sorvane::focus
