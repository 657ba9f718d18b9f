#pragma once

// The service's error reply: the body of a failed call names its error, and
// its "details" array is read separately, element by element.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"

namespace sorvane::json {

struct ConnectErrorBody {
  std::string code;
  std::string message;  // empty when missing
};

constexpr auto json_form(Tag<ConnectErrorBody>) {
  using T = ConnectErrorBody;
  return record<T>("ConnectErrorBody", field<&T::code>("code"), field<&T::message>("message", defaulted));
}

struct ConnectErrorDetail {
  std::string type;
  std::string value;
  std::optional<Value> debug;  // kept as read; null or missing gives none
};

constexpr auto json_form(Tag<ConnectErrorDetail>) {
  using T = ConnectErrorDetail;
  return record<T>("ConnectErrorDetail", field<&T::type>("type"), field<&T::value>("value"),
                   field<&T::debug>("debug", defaulted))
      .strict();
}

// Reads a reply body straight from its text (keys in written order, a repeated
// "code" or "message" refused, every other key skipped).
std::expected<ConnectErrorBody, Error> read_connect_error_body(std::string_view body);

}  // namespace sorvane::json
