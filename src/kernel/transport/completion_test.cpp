#include "kernel/transport/completion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ids/uuid.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/transport/network_class.hpp"
#include "kernel/transport/transport.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::transport {
namespace {

struct CountingObserver final : TransportObserver {
  std::vector<RpcCompletion> completions;
  void on_response_received(bool) override {}
  void on_upgrade_required(v1::UpgradeRequired) override {}
  void on_rpc_completed(const RpcCompletion& c) override { completions.push_back(c); }
};

RpcCompletion sample() {
  RpcCompletion c;
  c.operation = "sorvane.v1.AuthService/Refresh";
  c.request_id = "0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90";
  c.http_status = 200;
  c.duration_ms = 5;
  c.correlation = RequestIdEcho::matched;
  return c;
}

TEST(RpcCompletion, OutcomeOfEachServiceCode) {
  const std::pair<RpcErrorCode, RpcOutcome> cases[] = {
      {RpcErrorCode::AlreadyExists, RpcOutcome::rejected},
      {RpcErrorCode::Unauthenticated, RpcOutcome::rejected},
      {RpcErrorCode::InvalidArgument, RpcOutcome::rejected},
      {RpcErrorCode::FailedPrecondition, RpcOutcome::rejected},
      {RpcErrorCode::PermissionDenied, RpcOutcome::rejected},
      {RpcErrorCode::Unavailable, RpcOutcome::unavailable},
      {RpcErrorCode::DeadlineExceeded, RpcOutcome::unavailable},
      {RpcErrorCode::ResourceExhausted, RpcOutcome::unavailable},
      {RpcErrorCode::Aborted, RpcOutcome::unavailable},
      {RpcErrorCode::Canceled, RpcOutcome::unavailable},
      {RpcErrorCode::OutOfRange, RpcOutcome::unavailable},
      {RpcErrorCode::Internal, RpcOutcome::failure},
      {RpcErrorCode::Unknown, RpcOutcome::failure},
  };
  for (const auto& [code, outcome] : cases) EXPECT_EQ(outcome_for_code(code), outcome) << wire_text(code);
}

TEST(RpcCompletion, RequestIdEcho) {
  const std::string sent = "0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90";
  struct Case {
    std::optional<std::string> header;
    RequestIdEcho echo;
  } cases[] = {
      {sent, RequestIdEcho::matched},
      {std::nullopt, RequestIdEcho::missing},
      {"0190F5A4-7B1C-7D2E-8F3A-4B5C6D7E8F90", RequestIdEcho::mismatched},
      {"", RequestIdEcho::mismatched},
      {"other\tid", RequestIdEcho::mismatched},
      {sent + "\x01", RequestIdEcho::missing},
      {"\xc3\xa9", RequestIdEcho::missing},
      {"\x7f", RequestIdEcho::missing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_id_echo(c.header ? &*c.header : nullptr, sent), c.echo) << c.header.value_or("<none>");
  }
}

TEST(RpcCompletion, OperationNameAndRecordedReason) {
  const std::string longest(64, 'm');
  struct Op {
    std::string service, method, name;
  } ops[] = {
      {"AuthService", "Refresh", "sorvane.v1.AuthService/Refresh"},
      {"a.b_c9", longest, "sorvane.v1.a.b_c9/" + longest},
      {"AuthService", longest + "m", "sorvane.v1.unclassified"},
      {"Auth-Service", "Refresh", "sorvane.v1.unclassified"},
      {"", "Refresh", "sorvane.v1.unclassified"},
      {"AuthService", "Re fresh", "sorvane.v1.unclassified"},
      {"AuthService", "Refresh/", "sorvane.v1.unclassified"},
  };
  for (const Op& o : ops) EXPECT_EQ(rpc_operation_name(o.service, o.method), o.name);

  struct Reason {
    std::optional<std::string> raw;
    std::string kept;
  } reasons[] = {
      {"account_suspended", "account_suspended"},
      {"token-expired.v2", "token-expired.v2"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), ""},
      {"Token Expired", ""},
      {"token expired", ""},
      {"Token", ""},
      {"", ""},
      {std::nullopt, ""},
      {"a\tb", ""},
  };
  for (const Reason& r : reasons) EXPECT_EQ(sanitize_auth_reason(r.raw), r.kept) << r.raw.value_or("<none>");
}

TEST(RpcCompletion, LogLineCarriesEveryFieldInOrder) {
  logging::LogCapture capture;
  CountingObserver observer;
  RpcCompletion c = sample();
  record_rpc_completion(observer, c);
  ASSERT_EQ(observer.completions.size(), 1u);
  EXPECT_EQ(observer.completions[0], c);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string fields =
      R"("level":"INFO","fields":{"message":"RPC 请求完成","event_name":"rpc.completed","schema_version":1,)"
      R"("service":"sorvane-client","service_version":"2.0.18","environment":"prod","client_session_id":")" +
      ids::client_session_id() +
      R"(","component":"transport","transport":"connect","operation":"sorvane.v1.AuthService/Refresh",)"
      R"("outcome":"success","error_code":"","reason":"","request_id":"0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90",)"
      R"("http_status":200,"duration_ms":5,"attempt":1,"correlation":"matched","slow":false,"network_class":""},)"
      R"("target":"transport"})";
  EXPECT_NE(lines[0].find(fields), std::string::npos) << lines[0];
}

TEST(RpcCompletion, LevelFollowsOutcomeSlownessAndCorrelation) {
  struct Case {
    RpcOutcome outcome;
    bool slow;
    RequestIdEcho echo;
    std::string_view level;
  } cases[] = {
      {RpcOutcome::success, false, RequestIdEcho::matched, "INFO"},
      {RpcOutcome::success, true, RequestIdEcho::matched, "WARN"},
      {RpcOutcome::success, false, RequestIdEcho::missing, "WARN"},
      {RpcOutcome::success, false, RequestIdEcho::mismatched, "WARN"},
      {RpcOutcome::rejected, false, RequestIdEcho::mismatched, "INFO"},
      {RpcOutcome::timeout, false, RequestIdEcho::matched, "WARN"},
      {RpcOutcome::unavailable, false, RequestIdEcho::matched, "WARN"},
      {RpcOutcome::failure, false, RequestIdEcho::matched, "ERROR"},
  };
  CountingObserver observer;
  for (const Case& c : cases) {
    logging::LogCapture capture;
    RpcCompletion r = sample();
    r.outcome = c.outcome;
    r.slow = c.slow;
    r.correlation = c.echo;
    record_rpc_completion(observer, r);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"level\":\"" + std::string(c.level) + "\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"outcome\":\"" + std::string(outcome_text(c.outcome)) + "\""), std::string::npos);
  }
}

TEST(RpcCompletion, LastCompletionIsTheNewestRecordAndSurvivesConcurrentWriters) {
  CountingObserver observer;
  RpcCompletion a = sample();
  a.request_id = "a";
  record_rpc_completion(observer, a);
  EXPECT_EQ(last_rpc_completion(), a);
  RpcCompletion b = sample();
  b.request_id = "b";
  b.outcome = RpcOutcome::failure;
  record_rpc_completion(observer, b);
  EXPECT_EQ(last_rpc_completion(), b);

  // Writers and readers racing never block one another: a reader sees a
  // whole record or nothing, and the observer hears every call.
  std::vector<std::thread> threads;
  struct Quiet final : TransportObserver {
    std::atomic<int> n{0};
    void on_response_received(bool) override {}
    void on_upgrade_required(v1::UpgradeRequired) override {}
    void on_rpc_completed(const RpcCompletion&) override { ++n; }
  } quiet;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        RpcCompletion c = sample();
        c.request_id = "w" + std::to_string(t);
        record_rpc_completion(quiet, c);
        if (auto seen = last_rpc_completion()) {
          EXPECT_EQ(seen->request_id.size(), 2u);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(quiet.n.load(), 800);
  auto last = last_rpc_completion();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->request_id[0], 'w');
}

TEST(NetworkClass, ClassifiesByTimeoutPhrasesAndConnectTest) {
  using K = HttpError::Kind;
  struct Case {
    K kind;
    std::vector<std::string> chain;
    std::string_view cls;
  } cases[] = {
      {K::timeout, {"dns error", "certificate expired"}, network_class::timeout},
      {K::transfer, {"request failed", "Connection Reset by peer"}, network_class::reset},
      {K::transfer, {"tls alert", "connection refused"}, network_class::tls},
      {K::connect, {"error connecting", "via Proxy host"}, network_class::proxy},
      {K::connect, {"error connecting to the server", "Failed to connect"}, network_class::connect},
      {K::transfer, {"request failed", "lookup", "No such host is known"}, network_class::dns},
      {K::connect, {"dns error", "Could not resolve host: x"}, network_class::dns},
      {K::connect, {"failed to lookup address information"}, network_class::dns},
      {K::connect, {"Name or service not known"}, network_class::dns},
      {K::transfer, {"SSL certificate problem"}, network_class::tls},
      {K::connect, {"tls handshake failed"}, network_class::tls},
      {K::transfer, {"peer HANDSHAKE"}, network_class::tls},
      {K::transfer, {"x", "Connection refused"}, network_class::connect},
      {K::transfer, {"connection closed before a reply"}, network_class::reset},
      {K::transfer, {"Broken pipe"}, network_class::reset},
      {K::transfer, {"software caused connection aborted"}, network_class::reset},
      {K::transfer, {"weird", "stuff"}, network_class::other},
      {K::connect, {"", ""}, network_class::connect},
      {K::transfer, {""}, network_class::other},
      {K::invalid_request,
       {"invalid request", "the value of header `authorization` holds a control character"},
       network_class::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_network_error(HttpError(c.kind, c.chain)), c.cls) << HttpError(c.kind, c.chain).text();
  }
}

TEST(Transport, EndpointFromTheEnvironmentOrBuiltIn) {
  struct Case {
    std::optional<std::string_view> configured;
    std::string endpoint;
  } cases[] = {
      {std::nullopt, std::string(kDefaultApiEndpoint)},
      {"", std::string(kDefaultApiEndpoint)},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://api.example.test//", "https://api.example.test"},
      {"ftp://api.example.test", std::string(kDefaultApiEndpoint)},
      {"file:///etc/passwd", std::string(kDefaultApiEndpoint)},
      {"https://api.example.test/v1", std::string(kDefaultApiEndpoint)},
      {"https://api.example.test?x=1", std::string(kDefaultApiEndpoint)},
      {"https://user@api.example.test", std::string(kDefaultApiEndpoint)},
      {"https://api.example .test", std::string(kDefaultApiEndpoint)},
      {"https://", std::string(kDefaultApiEndpoint)},
  };
  for (const Case& c : cases) EXPECT_EQ(api_endpoint_from(c.configured), c.endpoint) << c.configured.value_or("-");
}

TEST(Transport, UploadSlotBuildsItsTransportOnce) {
  UploadTransportSlot slot;
  std::vector<std::shared_ptr<HttpAuthTransport>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = slot.get_or_init("http://127.0.0.1:9"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& t : seen) EXPECT_EQ(t, seen[0]);
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0]->base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(seen[0]->client().options().request_timeout, std::chrono::milliseconds(60'000));
  EXPECT_EQ(seen[0]->client().options().connect_timeout, std::chrono::milliseconds(5'000));
  UploadTransportSlot other;
  EXPECT_NE(other.get_or_init("http://127.0.0.1:9"), seen[0]);
}

}  // namespace
}  // namespace sorvane::transport
