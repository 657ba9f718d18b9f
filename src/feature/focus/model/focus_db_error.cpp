#include "feature/focus/model/focus_db_error.hpp"

#include "kernel/json/errors.hpp"
#include "kernel/sqlite_migrator/catalog.hpp"

namespace sorvane::focus {

namespace {

// The fixed name of the SQL layer in both forms.
constexpr std::string_view kSqlName = "sqlite";

struct Display {
  std::string operator()(const db::Error& e) const { return "focus db: " + std::string(kSqlName) + ": " + e.message; }
  std::string operator()(const FocusDbError::Io& e) const { return "focus db: io: " + e.text; }
  std::string operator()(const FocusDbError::Time& e) const { return "focus db: 时间格式化失败: " + e.text; }
  std::string operator()(const FocusDbError::InvalidUuid& e) const { return "focus db: 无效 UUID: " + e.text; }
};

std::string wrapped(std::string_view name, std::string_view text) {
  std::string out(name);
  out += '(';
  json::append_debug_quoted(out, text);
  out += ')';
  return out;
}

struct Diagnostic {
  std::string operator()(const db::Error& e) const { return wrapped("Sqlite", e.to_string()); }
  std::string operator()(const FocusDbError::Io& e) const { return wrapped("Io", e.text); }
  std::string operator()(const FocusDbError::Time& e) const { return wrapped("Time", e.text); }
  std::string operator()(const FocusDbError::InvalidUuid& e) const { return wrapped("InvalidUuid", e.text); }
};

}  // namespace

std::string FocusDbError::display() const { return std::visit(Display{}, cause_); }
std::string FocusDbError::diagnostic() const { return std::visit(Diagnostic{}, cause_); }

FocusDbError focus_db_error_from_migrator(const migrator::MigrationError& error) {
  if (const db::Error* e = error.database()) return FocusDbError(*e);
  return FocusDbError::io("sqlite migrator: invalid catalog: " + *error.invalid());
}

}  // namespace sorvane::focus
