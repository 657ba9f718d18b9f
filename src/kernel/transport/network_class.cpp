#include "kernel/transport/network_class.hpp"

#include <array>
#include <string>

#include "kernel/text/ascii_case.hpp"

namespace sorvane::transport {

std::string_view classify_network_error(const HttpError& error) {
  if (error.is_timeout()) return network_class::timeout;
  std::string chain;
  for (const std::string& text : error.chain()) {
    chain += text;
    chain += '\n';
  }
  chain = text::ascii_lowercase(std::move(chain));
  const auto has = [&chain](std::string_view phrase) { return chain.find(phrase) != std::string::npos; };
  struct Rule {
    std::string_view phrase;
    std::string_view cls;
  };
  static constexpr std::array<Rule, 8> kBeforeConnect{{
      {"dns error", network_class::dns},
      {"failed to lookup address", network_class::dns},
      {"no such host", network_class::dns},
      {"name or service not known", network_class::dns},
      {"certificate", network_class::tls},
      {"tls", network_class::tls},
      {"handshake", network_class::tls},
      {"proxy", network_class::proxy},
  }};
  for (const Rule& r : kBeforeConnect) {
    if (has(r.phrase)) return r.cls;
  }
  if (error.is_connect()) return network_class::connect;
  static constexpr std::array<Rule, 5> kAfterConnect{{
      {"connection refused", network_class::connect},
      {"connection reset", network_class::reset},
      {"connection closed", network_class::reset},
      {"broken pipe", network_class::reset},
      {"connection aborted", network_class::reset},
  }};
  for (const Rule& r : kAfterConnect) {
    if (has(r.phrase)) return r.cls;
  }
  return network_class::other;
}

}  // namespace sorvane::transport
