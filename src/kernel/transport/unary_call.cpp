#include "kernel/transport/unary_call.hpp"

#include <limits>

#include "kernel/ids/uuid.hpp"
#include "kernel/transport/connect_error.hpp"
#include "kernel/json/text.hpp"
#include "kernel/transport/error_details.hpp"
#include "kernel/transport/network_class.hpp"

namespace sorvane::transport {

namespace asio = boost::asio;

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

bool is_valid_name(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_reason_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint64_t whole_ms_since(const async::Clock& clock, async::Clock::Instant start) {
  const auto elapsed = clock.now() - start;
  if (elapsed.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ms);
}

bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// One call in flight: what each exit needs to fill its completion record.
class CallRecord {
 public:
  CallRecord(const HttpAuthTransport& transport, std::string operation, std::string request_id,
             async::Clock::Instant start)
      : transport_(transport), start_(start) {
    c_.operation = std::move(operation);
    c_.request_id = std::move(request_id);
  }

  void set_reply(std::uint16_t status, RequestIdEcho correlation) {
    c_.http_status = status;
    c_.correlation = correlation;
  }

  void finish(RpcOutcome outcome, std::string_view error_code, std::string reason = {},
              std::string_view network_class = {}) {
    c_.outcome = outcome;
    c_.error_code = std::string(error_code);
    c_.reason = std::move(reason);
    c_.network_class = network_class;
    c_.duration_ms = whole_ms_since(transport_.clock(), start_);
    c_.slow = outcome == RpcOutcome::success && c_.duration_ms >= kSlowCallMs;
    record_rpc_completion(transport_.observer(), std::move(c_));
  }

 private:
  const HttpAuthTransport& transport_;
  async::Clock::Instant start_;
  RpcCompletion c_;
};

// The failed-reply steps: error body, code, a demand for a newer client, the
// record, then the message.
TransportError service_error(const HttpAuthTransport& transport, CallRecord& record, std::string_view body,
                             std::optional<std::string> raw_reason) {
  auto parsed = read_connect_error_body(body);
  const RpcErrorCode code = parse_rpc_error_code(parsed ? std::string_view(parsed->code) : "unknown");
  const std::string server_message = parsed ? std::move(parsed->message) : std::string();
  if (code == RpcErrorCode::FailedPrecondition) {
    if (auto value = json::parse(body); value && value->is_object()) {
      if (auto upgrade = find_upgrade_required(value->find("details"))) {
        transport.observer().on_upgrade_required(std::move(*upgrade));
      }
    }
  }
  record.finish(outcome_for_code(code), wire_text(code), sanitize_auth_reason(raw_reason));
  std::string message = resolve_rpc_error_message(raw_reason, body, server_message);
  return TransportError{TransportError::Rpc{code, std::move(raw_reason), std::move(message)}};
}

}  // namespace

std::string rpc_operation_name(std::string_view service, std::string_view method) {
  if (!is_valid_name(service) || !is_valid_name(method)) return "sorvane.v1.unclassified";
  std::string out = "sorvane.v1.";
  out += service;
  out += '/';
  out += method;
  return out;
}

std::string sanitize_auth_reason(const std::optional<std::string>& reason) {
  if (!reason || reason->empty() || reason->size() > 64) return {};
  for (char c : *reason) {
    if (!is_reason_char(c)) return {};
  }
  return *reason;
}

namespace detail {

asio::awaitable<std::expected<void, TransportError>> exchange(std::shared_ptr<const HttpAuthTransport> transport,
                                                              CallSpec spec, DecodeRef decode) {
  const HttpAuthTransport& t = *transport;
  const auto start = t.clock().now();
  std::string operation = rpc_operation_name(spec.service, spec.method);

  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = t.base_url();
  request.url += "/sorvane.v1.";
  request.url += spec.service;
  request.url += '/';
  request.url += spec.method;
  std::string request_id = ids::new_uuid_v7().to_string();
  request.headers = client_headers();
  request.headers.push_back({"content-type", "application/proto"});
  request.headers.push_back({"X-Request-Id", request_id});
  if (spec.bearer) request.headers.push_back({"authorization", "Bearer " + *spec.bearer});
  request.body = std::move(spec.body);

  CallRecord record(t, std::move(operation), request_id, start);

  auto head = co_await t.client().send(std::move(request));
  if (!head) {
    const HttpError& e = head.error();
    t.observer().on_response_received(false);
    record.finish(e.is_timeout() ? RpcOutcome::timeout : RpcOutcome::unavailable,
                  e.is_timeout() ? "network_timeout" : "network_error", {}, classify_network_error(e));
    co_return std::unexpected(TransportError{TransportError::Network{e.text()}});
  }

  HttpResponse response = std::move(*head);
  const std::uint16_t status = response.status();
  record.set_reply(status, request_id_echo(response.header("X-Request-Id"), request_id));
  std::optional<std::string> raw_reason;
  if (const std::string* r = response.header("Sorvane-Auth-Reason"); r && is_visible_ascii(*r)) raw_reason = *r;

  std::string body;
  std::optional<HttpError> read_error;
  bool over_budget = false;
  if (spec.limits) {
    BoundedBody read = co_await read_body_bounded(std::move(response), spec.limits->max_body_bytes);
    if (auto* b = std::get_if<std::string>(&read)) {
      body = std::move(*b);
    } else if (auto* e = std::get_if<HttpError>(&read)) {
      read_error = std::move(*e);
    } else {
      over_budget = true;
    }
  } else {
    auto read = co_await read_body(std::move(response));
    if (auto* b = std::get_if<std::string>(&read)) {
      body = std::move(*b);
    } else {
      read_error = std::move(std::get<HttpError>(read));
    }
  }

  if (read_error) {
    t.observer().on_response_received(false);
    const bool timed_out = read_error->is_timeout();
    record.finish(timed_out ? RpcOutcome::timeout : RpcOutcome::unavailable,
                  timed_out ? "response_timeout" : "response_read_error", {}, classify_network_error(*read_error));
    co_return std::unexpected(TransportError{TransportError::Network{read_error->text()}});
  }
  if (over_budget ||
      (spec.limits && is_success_status(status) && !check_repeated_field_limits(*spec.limits, bytes_of(body)))) {
    record.finish(RpcOutcome::failure, "response_budget_exceeded");
    co_return std::unexpected(TransportError{TransportError::Codec{"response violates bounded read contract"}});
  }

  t.observer().on_response_received(true);
  if (!is_success_status(status)) co_return std::unexpected(service_error(t, record, body, std::move(raw_reason)));

  if (auto failure = decode.decode(decode.target, bytes_of(body))) {
    record.finish(RpcOutcome::failure, "response_decode_error");
    co_return std::unexpected(TransportError{TransportError::Codec{std::move(*failure)}});
  }
  record.finish(RpcOutcome::success, "");
  co_return std::expected<void, TransportError>();
}

}  // namespace detail

}  // namespace sorvane::transport
