#pragma once
// One call to the service: a Connect unary POST with a protobuf body, the
// client headers and a fresh request id; the reply read (within its limits
// for a bounded call), checked, decoded and recorded once as "rpc.completed".
//
//   auto reply = co_await transport::unary_call<v1::UserService::GetAccountPreferences>(
//       transport, request, access_token);
//   if (!reply) co_return transport_error_into_cmd_error(std::move(reply.error()));
//
// The call is sent exactly once and never retried. Nothing happens before it
// is first awaited. A caller that stops waiting (its task aborted, or a
// select() it lost) abandons the request: the transfer stops, nothing is
// recorded and the observer hears nothing.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/proto/codec.hpp"
#include "kernel/result/try.hpp"
#include "kernel/transport/response_limits.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/transport/transport_error.hpp"

namespace sorvane::transport {

// "sorvane.v1.<service>/<method>" when both names are 1 to 64 letters,
// digits, "." or "_"; else "sorvane.v1.unclassified".
std::string rpc_operation_name(std::string_view service, std::string_view method);

// The auth reason as the completion record keeps it: itself when 1 to 64
// bytes of [a-z0-9._-], else empty.
std::string sanitize_auth_reason(const std::optional<std::string>& reason);

namespace detail {

// Decodes a successful body into the caller's message; the decoder's error
// text on failure. Borrowed for the duration of the exchange.
struct DecodeRef {
  void* target;
  std::optional<std::string> (*decode)(void* target, std::span<const std::uint8_t> body);
};

struct CallSpec {
  std::string service;
  std::string method;
  std::string body;
  std::optional<std::string> bearer;
  std::optional<ResponseLimits> limits;
};

boost::asio::awaitable<std::expected<void, TransportError>> exchange(std::shared_ptr<const HttpAuthTransport> transport,
                                                                     CallSpec spec, DecodeRef decode);

template <class Response>
boost::asio::awaitable<std::expected<Response, TransportError>> typed_call(
    std::shared_ptr<const HttpAuthTransport> transport, std::expected<CallSpec, TransportError> spec) {
  CallSpec call = SORVANE_CO_TRY(std::move(spec));
  std::optional<Response> out;
  DecodeRef decode{&out, [](void* target, std::span<const std::uint8_t> body) -> std::optional<std::string> {
                     auto decoded = proto::decode<Response>(body);
                     if (!decoded) return decoded.error().to_string();
                     static_cast<std::optional<Response>*>(target)->emplace(std::move(*decoded));
                     return std::nullopt;
                   }};
  SORVANE_CO_TRY(co_await exchange(std::move(transport), std::move(call), decode));
  co_return std::move(*out);
}

// The request is encoded here, so the caller's message need not outlive this
// call. An encoder fault fails the call before anything is sent; nothing is
// recorded for it.
template <class Request>
std::expected<CallSpec, TransportError> make_spec(std::string_view service, std::string_view method,
                                                  const Request& request, std::optional<std::string_view> bearer,
                                                  std::optional<ResponseLimits> limits) {
  auto bytes = proto::encode(request);
  if (!bytes) return std::unexpected(TransportError{TransportError::Codec{bytes.error().to_string()}});
  return CallSpec{std::string(service), std::string(method),
                  std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                  bearer ? std::optional<std::string>(std::string(*bearer)) : std::nullopt, limits};
}

}  // namespace detail

// By names: the reply type is given, the request type deduced.
template <class Response, class Request>
boost::asio::awaitable<std::expected<Response, TransportError>> unary_call(
    std::shared_ptr<const HttpAuthTransport> transport, std::string_view service, std::string_view method,
    const Request& request, std::optional<std::string_view> bearer) {
  return detail::typed_call<Response>(std::move(transport),
                                      detail::make_spec(service, method, request, bearer, std::nullopt));
}

template <class Response, class Request>
boost::asio::awaitable<std::expected<Response, TransportError>> unary_call_bounded(
    std::shared_ptr<const HttpAuthTransport> transport, std::string_view service, std::string_view method,
    const Request& request, std::optional<std::string_view> bearer, ResponseLimits limits) {
  return detail::typed_call<Response>(std::move(transport),
                                      detail::make_spec(service, method, request, bearer, limits));
}

// By a method descriptor of the generated code (v1::AuthService::Refresh ...).
template <class M>
boost::asio::awaitable<std::expected<typename M::Response, TransportError>> unary_call(
    std::shared_ptr<const HttpAuthTransport> transport, const typename M::Request& request,
    std::optional<std::string_view> bearer) {
  return unary_call<typename M::Response>(std::move(transport), M::service, M::method, request, bearer);
}

template <class M>
boost::asio::awaitable<std::expected<typename M::Response, TransportError>> unary_call_bounded(
    std::shared_ptr<const HttpAuthTransport> transport, const typename M::Request& request,
    std::optional<std::string_view> bearer, ResponseLimits limits) {
  return unary_call_bounded<typename M::Response>(std::move(transport), M::service, M::method, request, bearer, limits);
}

}  // namespace sorvane::transport
