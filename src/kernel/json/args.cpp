#include "kernel/json/args.hpp"

namespace sorvane::json {

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " expected a value for key ";
  out += key;
  out += " but the IPC call used a bytes payload";
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += detail;
  return out;
}

namespace detail {

bool read_arg(const Value* args, std::string_view command, std::string_view key, const KindOps& kind,
              void* out, bool optional, bool& present, Error& error) {
  auto fail = [&](std::string_view detail) {
    error.message = invalid_args_text(key, command, detail);
    error.line = error.column = 0;
    return false;
  };
  present = false;
  if (!args) return fail(bytes_payload_text(command, key));
  if (key.empty()) {
    if (optional) return true;
    std::string detail = "command ";
    detail += command;
    detail += " has an argument with no name with a non-optional value";
    return fail(detail);
  }
  const Value* v = args->find(key);
  if (!v) {
    if (optional) return true;
    return fail(missing_key_text(command, key));
  }
  if (optional && v->is_null()) return true;
  ReadCtx ctx{error, false};
  if (!kind.read(kind, ctx, *v, out)) return fail(error.message);
  present = true;
  return true;
}

}  // namespace detail
}  // namespace sorvane::json
