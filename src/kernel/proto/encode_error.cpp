#include "kernel/proto/encode_error.hpp"

namespace sorvane::proto {

std::string EncodeError::to_string() const {
  return "failed to encode Protobuf message: the written size disagrees with the measured size of " +
         std::to_string(measured) + " bytes";
}

}  // namespace sorvane::proto
