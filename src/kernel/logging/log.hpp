#pragma once
// The one way every module logs. An event has a level, a target (the
// module's path, components joined by "::"), a message and named fields in
// the order given:
//
//   SLOG_INFO("sorvane_client_lib::kernel::vault", "vault opened", {"entries", n});
//   SLOG_WARN(kTarget, "retry failed", {"attempt", attempt}, {"error", logging::Debug{e.debug()}});
//
// The macros evaluate the message and the fields only when the filter lets
// the event through. Events of the event schema carry "event_name" right
// after "message"; those of the shared schema also carry the service header:
//
//   SLOG_EVENT(Level::warn, kTarget, "vault recovered", "client.vault.recovered", {"reason", r});
//   SLOG_SHARED_EVENT(Level::info, "transport", "RPC 请求完成", "rpc.completed",
//                     logging::session_id_field(), {"component", "transport"}, ...);
//
// Field values are borrowed for the duration of the call: the line is
// formatted before the call returns.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kernel/logging/level.hpp"

namespace sorvane::logging {

// The fixed values of the shared event schema.
inline constexpr std::int64_t kSchemaVersion = 1;
inline constexpr std::string_view kService = "sorvane-client";
inline constexpr std::string_view kEnvironment = "prod";

// A value recorded in its debug form: written as the string of that text.
struct Debug {
  std::string_view text;
};

template <class T>
concept CharLike = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
                   std::same_as<T, char16_t> || std::same_as<T, char32_t>;

class FieldValue {
 public:
  enum class Kind : std::uint8_t { text, i64, u64, boolean, f64, debug };

  FieldValue(std::string_view s) : kind_(Kind::text), text_(s) {}
  FieldValue(const std::string& s) : kind_(Kind::text), text_(s) {}
  FieldValue(const char* s) : kind_(Kind::text), text_(s ? s : "") {}
  FieldValue(Debug d) : kind_(Kind::debug), text_(d.text) {}
  FieldValue(bool b) : kind_(Kind::boolean), b_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !CharLike<I>)
  FieldValue(I n) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::i64;
      i64_ = n;
    } else {
      kind_ = Kind::u64;
      u64_ = n;
    }
  }
  template <std::floating_point F>
  FieldValue(F x) : kind_(Kind::f64), f64_(static_cast<double>(x)) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }  // text and debug
  std::int64_t i64() const { return i64_; }
  std::uint64_t u64() const { return u64_; }
  bool boolean() const { return b_; }
  double f64() const { return f64_; }

 private:
  Kind kind_;
  union {
    std::string_view text_;
    std::int64_t i64_;
    std::uint64_t u64_;
    bool b_;
    double f64_;
  };
};

struct Field {
  std::string_view name;
  FieldValue value;
};

// Whether an event of this level and target would be written now. False
// before logging is set up.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

// An event of the event schema: "message", "event_name", then the fields.
void emit_event(Level level, std::string_view target, std::string_view message,
                std::string_view event_name, std::initializer_list<Field> fields = {});

// An event of the shared schema: "message", "event_name", "schema_version",
// "service", "service_version", "environment", then the fields (which place
// "component" and, where the event has it, session_id_field()).
void emit_shared_event(Level level, std::string_view target, std::string_view message,
                       std::string_view event_name, std::initializer_list<Field> fields = {});

// {"client_session_id", the process's client session id}.
Field session_id_field();

}  // namespace sorvane::logging

#define SLOG_IMPL_(fn, level, target, ...)                                  \
  do {                                                                      \
    const ::sorvane::logging::Level slog_level_ = (level);                  \
    const ::std::string_view slog_target_ = (target);                       \
    if (::sorvane::logging::enabled(slog_level_, slog_target_)) {           \
      ::sorvane::logging::fn(slog_level_, slog_target_, __VA_ARGS__);       \
    }                                                                       \
  } while (0)

#define SLOG(level, target, message, ...) \
  SLOG_IMPL_(emit, level, target, message, {__VA_ARGS__})
#define SLOG_EVENT(level, target, message, event_name, ...) \
  SLOG_IMPL_(emit_event, level, target, message, event_name, {__VA_ARGS__})
#define SLOG_SHARED_EVENT(level, target, message, event_name, ...) \
  SLOG_IMPL_(emit_shared_event, level, target, message, event_name, {__VA_ARGS__})

#define SLOG_TRACE(target, message, ...) \
  SLOG(::sorvane::logging::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define SLOG_DEBUG(target, message, ...) \
  SLOG(::sorvane::logging::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define SLOG_INFO(target, message, ...) \
  SLOG(::sorvane::logging::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define SLOG_WARN(target, message, ...) \
  SLOG(::sorvane::logging::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define SLOG_ERROR(target, message, ...) \
  SLOG(::sorvane::logging::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
