#pragma once

// Reading a command's arguments: each argument is looked up by its key in the
// invocation's argument object and read by the type's declared form. Every
// failure is one text, wrapped as the command wrappers answer it:
//   invalid args `{key}` for command `{command}`: {detail}
// where the detail is the reader's message, or
//   command {command} missing required key {key}
//   command {command} expected a value for key {key} but the IPC call used a bytes payload

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"

namespace sorvane::json {

std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

namespace detail {
// present is false when an optional argument is absent or null.
bool read_arg(const Value* args, std::string_view command, std::string_view key, const KindOps& kind,
              void* out, bool optional, bool& present, Error& error);
}  // namespace detail

// args: the invocation's argument object, or nullptr when the payload was
// raw bytes. Arguments that are not an object count as holding no key.
template <class T>
std::expected<T, Error> read_arg(const Value* args, std::string_view command, std::string_view key) {
  T out{};
  Error error;
  bool present = false;
  if (!detail::read_arg(args, command, key, *detail::kind_of<T>(), &out, false, present, error)) {
    return std::unexpected(std::move(error));
  }
  return out;
}

template <class T>
std::expected<T, Error> read_arg(const Value& args, std::string_view command, std::string_view key) {
  return read_arg<T>(&args, command, key);
}

// An argument declared optional: absent or null gives none.
template <class T>
std::expected<std::optional<T>, Error> read_optional_arg(const Value* args, std::string_view command,
                                                         std::string_view key) {
  T out{};
  Error error;
  bool present = false;
  if (!detail::read_arg(args, command, key, *detail::kind_of<T>(), &out, true, present, error)) {
    return std::unexpected(std::move(error));
  }
  if (!present) return std::optional<T>();
  return std::optional<T>(std::move(out));
}

template <class T>
std::expected<std::optional<T>, Error> read_optional_arg(const Value& args, std::string_view command,
                                                         std::string_view key) {
  return read_optional_arg<T>(&args, command, key);
}

}  // namespace sorvane::json
