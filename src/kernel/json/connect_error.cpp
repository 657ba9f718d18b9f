#include "kernel/json/connect_error.hpp"

namespace sorvane::json {

std::expected<ConnectErrorBody, Error> read_connect_error_body(std::string_view body) {
  return decode<ConnectErrorBody>(body);
}

}  // namespace sorvane::json
