#include "kernel/transport/transport.hpp"

#include "kernel/client_platform/client_version.hpp"

#include <cstdlib>

#include "kernel/logging/log.hpp"

namespace sorvane::transport {

namespace {

std::chrono::milliseconds whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

// An origin: scheme, host and optional port, nothing after them.
bool is_origin(std::string_view s) {
  std::string_view rest;
  if (s.starts_with("https://")) {
    rest = s.substr(8);
  } else if (s.starts_with("http://")) {
    rest = s.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '/' || ch == '?' || ch == '#' || ch == '@' || ch == '\\') return false;
  }
  return true;
}

}  // namespace

HttpAuthTransport::HttpAuthTransport(std::string base_url, std::shared_ptr<HttpClient> client,
                                     std::shared_ptr<TransportObserver> observer, std::shared_ptr<async::Clock> clock)
    : base_url_(std::move(base_url)),
      client_(std::move(client)),
      observer_(std::move(observer)),
      clock_(clock ? std::move(clock) : std::make_shared<async::SystemClock>()) {}

std::shared_ptr<HttpAuthTransport> new_http_auth_transport(std::string_view base_url,
                                                           std::chrono::nanoseconds connect_timeout,
                                                           std::chrono::nanoseconds request_timeout,
                                                           std::shared_ptr<TransportObserver> observer,
                                                           std::shared_ptr<async::Clock> clock) {
  HttpClientOptions options;
  options.connect_timeout = whole_ms(connect_timeout);
  options.request_timeout = whole_ms(request_timeout);
  return std::make_shared<HttpAuthTransport>(std::string(base_url), HttpClient::create(options), std::move(observer),
                                             std::move(clock));
}

std::shared_ptr<HttpAuthTransport> new_http_auth_transport_unobserved(std::string_view base_url,
                                                                      std::chrono::nanoseconds connect_timeout,
                                                                      std::chrono::nanoseconds request_timeout) {
  return new_http_auth_transport(base_url, connect_timeout, request_timeout, std::make_shared<NoopTransportObserver>());
}

std::shared_ptr<HttpAuthTransport> init_upload_transport(std::string_view base_url) {
  return new_http_auth_transport_unobserved(base_url, kConnectTimeout, kUploadRequestTimeout);
}

std::shared_ptr<HttpAuthTransport> UploadTransportSlot::get_or_init(std::string_view base_url) {
  std::call_once(once_, [&] { transport_ = init_upload_transport(base_url); });
  return transport_;
}

std::string api_endpoint_from(std::optional<std::string_view> configured) {
  if (configured && !configured->empty()) {
    std::string_view v = *configured;
    while (v.ends_with('/')) v.remove_suffix(1);
    if (is_origin(v)) return std::string(v);
    SLOG_WARN("transport", "API 端点配置无效，使用内置端点", {"variable", kApiEndpointVariable});
  }
  return std::string(kDefaultApiEndpoint);
}

std::string api_endpoint() {
  const char* value = std::getenv(kApiEndpointVariable);
  return api_endpoint_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

std::vector<HttpHeader> client_headers() {
  return {
      {"X-Sorvane-Client-Family", "sorvane_v2"},
      {"X-Sorvane-Client-Channel", "stable"},
      // What the service expects of this client, whatever it runs on.
      {"X-Sorvane-Client-Platform", "windows"},
      {"X-Sorvane-Client-Version", std::string(client_platform::kClientVersion)},
  };
}

}  // namespace sorvane::transport
