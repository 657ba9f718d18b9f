#pragma once
// The transport to the service: its endpoint, one HTTP client with fixed
// time-outs, and an observer that hears about replies. It holds no token:
// each call brings its own.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/transport/completion.hpp"
#include "kernel/transport/http_client.hpp"
#include "sorvane/v1/common.pb.hpp"

namespace sorvane::transport {

// Told about the calls of one transport, synchronously on the calling task:
// must return quickly, must not block, and must be safe from many tasks.
class TransportObserver {
 public:
  virtual ~TransportObserver() = default;
  // true once a reply body was read within its budget; false when sending or
  // reading failed. A body over its budget causes no call.
  virtual void on_response_received(bool received) = 0;
  // An accepted demand for a newer client; at most once per call.
  virtual void on_upgrade_required(v1::UpgradeRequired detail) = 0;
  virtual void on_rpc_completed(const RpcCompletion& completion) = 0;
};

class NoopTransportObserver final : public TransportObserver {
 public:
  void on_response_received(bool) override {}
  void on_upgrade_required(v1::UpgradeRequired) override {}
  void on_rpc_completed(const RpcCompletion&) override {}
};

class HttpAuthTransport {
 public:
  HttpAuthTransport(std::string base_url, std::shared_ptr<HttpClient> client,
                    std::shared_ptr<TransportObserver> observer, std::shared_ptr<async::Clock> clock);

  const std::string& base_url() const noexcept { return base_url_; }
  const HttpClient& client() const noexcept { return *client_; }
  TransportObserver& observer() const noexcept { return *observer_; }
  // Measures call durations.
  async::Clock& clock() const noexcept { return *clock_; }

 private:
  std::string base_url_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<TransportObserver> observer_;
  std::shared_ptr<async::Clock> clock_;
};

// The main transport's time-outs; the diagnostics and upload transports
// allow a minute per request.
inline constexpr std::chrono::seconds kConnectTimeout{5};
inline constexpr std::chrono::seconds kMainRequestTimeout{10};
inline constexpr std::chrono::seconds kUploadRequestTimeout{60};

// `clock` defaults to the system clock.
std::shared_ptr<HttpAuthTransport> new_http_auth_transport(std::string_view base_url,
                                                           std::chrono::nanoseconds connect_timeout,
                                                           std::chrono::nanoseconds request_timeout,
                                                           std::shared_ptr<TransportObserver> observer,
                                                           std::shared_ptr<async::Clock> clock = nullptr);

std::shared_ptr<HttpAuthTransport> new_http_auth_transport_unobserved(std::string_view base_url,
                                                                      std::chrono::nanoseconds connect_timeout,
                                                                      std::chrono::nanoseconds request_timeout);

// An upload transport: 5 s to connect, 60 s per request, no observer.
std::shared_ptr<HttpAuthTransport> init_upload_transport(std::string_view base_url);

// A transport built by its first user and kept for the life of the process;
// concurrent first users wait for the one that builds it.
class UploadTransportSlot {
 public:
  std::shared_ptr<HttpAuthTransport> get_or_init(std::string_view base_url);

 private:
  std::once_flag once_;
  std::shared_ptr<HttpAuthTransport> transport_;
};

// The four headers that name this client to the service, in their fixed
// order; every request to it starts with them.
std::vector<HttpHeader> client_headers();

// The service's API endpoint: "SORVANE_API_ENDPOINT" when it holds an http(s)
// origin, else the built-in one. Trailing slashes are dropped.
inline constexpr std::string_view kDefaultApiEndpoint = "https://api.sorvane.app";
inline constexpr const char* kApiEndpointVariable = "SORVANE_API_ENDPOINT";
std::string api_endpoint_from(std::optional<std::string_view> configured);
std::string api_endpoint();

}  // namespace sorvane::transport
