#include "kernel/transport/connect_error.hpp"

namespace sorvane::transport {

std::expected<ConnectErrorBody, json::Error> read_connect_error_body(std::string_view body) {
  return json::decode<ConnectErrorBody>(body);
}

}  // namespace sorvane::transport
