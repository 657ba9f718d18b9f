#pragma once
// The failure of one call to the service.

#include <optional>
#include <string>
#include <variant>

#include "kernel/transport/rpc_error_code.hpp"

namespace sorvane::transport {

struct TransportError {
  // The service answered with a status outside 200..299.
  struct Rpc {
    RpcErrorCode code = RpcErrorCode::Unknown;
    // The raw "Sorvane-Auth-Reason" header, when it was printable ASCII.
    std::optional<std::string> reason;
    std::string message;
    bool operator==(const Rpc&) const = default;
  };
  // Sending the request or reading the reply failed: the client's error text.
  struct Network {
    std::string text;
    bool operator==(const Network&) const = default;
  };
  // A reply that could not be decoded, one over its limits, or a request
  // the encoder failed on.
  struct Codec {
    std::string text;
    bool operator==(const Codec&) const = default;
  };

  std::variant<Rpc, Network, Codec> value;

  const Rpc* rpc() const noexcept { return std::get_if<Rpc>(&value); }
  const Network* network() const noexcept { return std::get_if<Network>(&value); }
  const Codec* codec() const noexcept { return std::get_if<Codec>(&value); }

  // "RPC 失败 code=Unauthenticated reason=Some(\"x\")" (the message is left
  // out), "网络/IO：<text>" or "编解码：<text>".
  std::string text() const;

  bool operator==(const TransportError&) const = default;
};

}  // namespace sorvane::transport
