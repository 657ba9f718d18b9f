#include "kernel/transport/transport_error.hpp"

namespace sorvane::transport {

namespace {

struct Display {
  std::string operator()(const TransportError::Rpc& e) const {
    std::string out = "RPC 失败 code=";
    out += variant_name(e.code);
    out += " reason=";
    if (!e.reason) {
      out += "None";
      return out;
    }
    out += "Some(\"";
    for (char c : *e.reason) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += c;
          break;
      }
    }
    out += "\")";
    return out;
  }
  std::string operator()(const TransportError::Network& e) const { return "网络/IO：" + e.text; }
  std::string operator()(const TransportError::Codec& e) const { return "编解码：" + e.text; }
};

}  // namespace

std::string TransportError::text() const { return std::visit(Display{}, value); }

}  // namespace sorvane::transport
