#pragma once

// The service's error reply: the body of a failed call names its error, and
// its "details" array is read separately, element by element.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/json/codec.hpp"

namespace sorvane::transport {

struct ConnectErrorBody {
  std::string code;
  std::string message;  // empty when missing
};

constexpr auto json_form(json::Tag<ConnectErrorBody>) {
  using T = ConnectErrorBody;
  return json::record<T>("ConnectErrorBody", json::field<&T::code>("code"),
                         json::field<&T::message>("message", json::defaulted));
}

struct ConnectErrorDetail {
  std::string type;
  std::string value;
  std::optional<json::Value> debug;  // kept as read; null or missing gives none
};

constexpr auto json_form(json::Tag<ConnectErrorDetail>) {
  using T = ConnectErrorDetail;
  return json::record<T>("ConnectErrorDetail", json::field<&T::type>("type"), json::field<&T::value>("value"),
                         json::field<&T::debug>("debug", json::defaulted))
      .strict();
}

// Reads a reply body straight from its text (keys in written order, a repeated
// "code" or "message" refused, every other key skipped).
std::expected<ConnectErrorBody, json::Error> read_connect_error_body(std::string_view body);

}  // namespace sorvane::transport
