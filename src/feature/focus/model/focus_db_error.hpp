#pragma once
// The focus database's error: its text for the pages and its diagnostic form
// for log fields.

#include <string>
#include <variant>

#include "kernel/db/error.hpp"

namespace sorvane::migrator {
class MigrationError;
}

namespace sorvane::focus {

class FocusDbError {
 public:
  struct Io {
    std::string text;
    bool operator==(const Io&) const = default;
  };
  struct Time {
    std::string text;
    bool operator==(const Time&) const = default;
  };
  struct InvalidUuid {
    std::string text;
    bool operator==(const InvalidUuid&) const = default;
  };
  using Cause = std::variant<::sorvane::db::Error, Io, Time, InvalidUuid>;

  FocusDbError(Cause cause) : cause_(std::move(cause)) {}
  static FocusDbError io(std::string text) { return FocusDbError(Io{std::move(text)}); }
  static FocusDbError time(std::string text) { return FocusDbError(Time{std::move(text)}); }
  static FocusDbError invalid_uuid(std::string text) { return FocusDbError(InvalidUuid{std::move(text)}); }

  const Cause& cause() const { return cause_; }

  // "focus db: sqlite: <message>", "focus db: io: <text>",
  // "focus db: 时间格式化失败: <text>", "focus db: 无效 UUID: <text>".
  std::string display() const;
  // Sqlite("..."), Io("..."), Time("..."), InvalidUuid("...").
  std::string diagnostic() const;

 private:
  Cause cause_;
};

// A migrator failure: the database layer's error unchanged, an invalid
// catalog as the I/O kind "sqlite migrator: invalid catalog: <text>".
FocusDbError focus_db_error_from_migrator(const migrator::MigrationError& error);

}  // namespace sorvane::focus
