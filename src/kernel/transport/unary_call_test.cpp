#include "kernel/text/base64.hpp"
#include "kernel/transport/unary_call.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/task.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/proto/codec.hpp"
#include "kernel/transport/error_details.hpp"
#include "kernel/transport/service_fixture.hpp"
#include "sorvane/v1/auth_service.pb.hpp"
#include "sorvane/v1/focus_service.pb.hpp"

namespace sorvane::transport {
namespace {

namespace asio = boost::asio;
using testing::ServiceTest;
using Refresh = v1::AuthService::Refresh;
using ListDays = v1::FocusService::ListRestorableRecordDays;

constexpr std::string_view kRefresh = "sorvane.v1.AuthService/Refresh";
constexpr std::string_view kListDays = "sorvane.v1.FocusService/ListRestorableRecordDays";
constexpr std::string_view kToken = "tok-7f3a9c-secret";

struct RecordingObserver final : TransportObserver {
  std::mutex mutex;
  std::vector<bool> received;
  std::vector<v1::UpgradeRequired> upgrades;
  std::vector<RpcCompletion> completions;
  std::function<void()> when_received;

  void on_response_received(bool ok) override {
    std::lock_guard lock(mutex);
    received.push_back(ok);
    if (when_received) when_received();
  }
  void on_upgrade_required(v1::UpgradeRequired detail) override {
    std::lock_guard lock(mutex);
    upgrades.push_back(std::move(detail));
  }
  void on_rpc_completed(const RpcCompletion& c) override {
    std::lock_guard lock(mutex);
    completions.push_back(c);
  }
  void reset() {
    std::lock_guard lock(mutex);
    received.clear();
    upgrades.clear();
    completions.clear();
    when_received = nullptr;
  }
  bool quiet() {
    std::lock_guard lock(mutex);
    return received.empty() && upgrades.empty() && completions.empty();
  }
};

std::string base64(std::string_view bytes) { return text::encode_base64(bytes); }

// A request whose encoder measures one byte less than it writes.
struct MismeasuredRequest {};

std::size_t fields_size(const MismeasuredRequest&, proto::SizeCache&) { return 2; }

std::uint8_t* write_fields(const MismeasuredRequest&, std::uint8_t* p, proto::SizeCache& c) {
  return proto::write_field<proto::kind::String, 0x0A>(p, std::string("x"), c);
}

template <class M>
std::string encoded(const M& m) {
  const auto bytes = proto::encode(m).value();
  return std::string(bytes.begin(), bytes.end());
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::string(m->as_string()) : std::string("<none>");
}

// Header names in the order received, lower-cased by the double.
std::vector<std::pair<std::string, std::string>> header_list(const json::Value& request) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const json::Value* list = request.find("header_list"); list && list->is_array()) {
    for (const json::Value& h : list->as_array())
      out.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
  }
  return out;
}

std::string line_with(const std::vector<std::string>& lines, std::string_view needle) {
  for (const std::string& l : lines) {
    if (l.find(needle) != std::string::npos) return l;
  }
  return {};
}

// Sets (or, with nullopt, clears) environment variables for a scope and puts
// the old values back. No transfer may start meanwhile on another thread.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      put(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class UnaryCallTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    transport_ = make_transport(service().base_url(), std::chrono::seconds(10));
  }

  std::shared_ptr<HttpAuthTransport> make_transport(const std::string& base, std::chrono::nanoseconds request_timeout) {
    return new_http_auth_transport(base, std::chrono::seconds(2), request_timeout, observer_, clock_);
  }

  std::expected<v1::RefreshResponse, TransportError> refresh(std::optional<std::string_view> token = kToken,
                                                             std::string refresh_token = "r-1") {
    return async::run_test(rt_,
                           [&]() { return unary_call<Refresh>(transport_, v1::RefreshRequest{refresh_token}, token); });
  }

  std::expected<v1::ListRestorableRecordDaysResponse, TransportError> list_days() {
    return async::run_test(rt_, [&]() {
      return unary_call_bounded<ListDays>(transport_, v1::ListRestorableRecordDaysRequest{}, kToken,
                                          limits::kListRestorableRecordDays);
    });
  }

  RpcCompletion last() {
    std::lock_guard lock(observer_->mutex);
    EXPECT_EQ(observer_->completions.size(), 1u);
    return observer_->completions.empty() ? RpcCompletion{} : observer_->completions.back();
  }

  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::shared_ptr<HttpAuthTransport> transport_;
};

TEST_F(UnaryCallTest, SendsClientHeadersInOrderAndRecordsTheCall) {
  logging::LogCapture capture;
  script(kRefresh, R"({"message":{"accessToken":"a-2","refreshToken":"r-2"}})");
  auto reply = refresh(kToken, "r-1");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->access_token, "a-2");
  EXPECT_EQ(reply->refresh_token, "r-2");

  auto requests = recorded(kRefresh);
  ASSERT_EQ(requests.size(), 1u);
  const json::Value& req = requests[0];
  EXPECT_EQ(text_of(req, "path"), "/sorvane.v1.AuthService/Refresh");
  EXPECT_EQ(text_of(req, "http_method"), "POST");
  ASSERT_NE(req.find("request"), nullptr);
  EXPECT_EQ(text_of(*req.find("request"), "refreshToken"), "r-1");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"x-sorvane-client-family", "sorvane_v2"},
      {"x-sorvane-client-channel", "stable"},
      {"x-sorvane-client-platform", "windows"},
      {"x-sorvane-client-version", "2.0.18"},
      {"content-type", "application/proto"},
      {"x-request-id", ""},
      {"authorization", "Bearer " + std::string(kToken)},
  };
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : header_list(req)) {
    for (const auto& e : expected) {
      if (h.first == e.first) ours.push_back(h);
    }
  }
  ASSERT_EQ(ours.size(), expected.size());
  std::string request_id;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ours[i].first, expected[i].first);
    if (expected[i].first == "x-request-id") {
      request_id = ours[i].second;
    } else {
      EXPECT_EQ(ours[i].second, expected[i].second);
    }
  }
  // A version 7 UUID, lower-case, hyphenated.
  ASSERT_EQ(request_id.size(), 36u);
  EXPECT_EQ(request_id[14], '7');
  EXPECT_EQ(request_id.find_first_not_of("0123456789abcdef-"), std::string::npos);

  const RpcCompletion c = last();
  EXPECT_EQ(c.operation, "sorvane.v1.AuthService/Refresh");
  EXPECT_EQ(c.outcome, RpcOutcome::success);
  EXPECT_EQ(c.request_id, request_id);
  EXPECT_EQ(c.http_status, 200);
  EXPECT_EQ(c.correlation, RequestIdEcho::matched);
  EXPECT_EQ(c.duration_ms, 0u);
  EXPECT_FALSE(c.slow);
  EXPECT_EQ(observer_->received, std::vector<bool>{true});
  EXPECT_EQ(last_rpc_completion(), c);

  const std::string line = line_with(capture.lines(), "rpc.completed");
  EXPECT_NE(line.find(R"("level":"INFO")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("request_id":")" + request_id + "\""), std::string::npos) << line;
  EXPECT_FALSE(capture.contains(kToken));
}

TEST_F(UnaryCallTest, WithoutATokenNoAuthorizationIsSentAndAnEmptyMessageIsAnEmptyBody) {
  script(kRefresh, R"({"message":{}})");
  auto reply = refresh(std::nullopt, "");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, v1::RefreshResponse{});
  auto requests = recorded(kRefresh);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(text_of(requests[0], "body_base64"), "");
  bool content_type = false;
  for (const auto& [name, value] : header_list(requests[0])) {
    EXPECT_NE(name, "authorization");
    if (name == "content-type") content_type = value == "application/proto";
  }
  EXPECT_TRUE(content_type);
}

TEST_F(UnaryCallTest, EveryExitRecordsItsOutcome) {
  enum class Kind { success, rpc, network, codec };
  v1::RefreshResponse sample{"a", "b"};
  const std::string good = base64(encoded(sample));
  struct Case {
    std::string reply;
    Kind kind;
    RpcOutcome outcome;
    std::string_view error_code;
    std::uint16_t status;
    std::string_view level;
    std::string_view network_class = "";
    std::optional<std::string> message = std::nullopt;
  } cases[] = {
      {R"({"message":{"accessToken":"a"}})", Kind::success, RpcOutcome::success, "", 200, "INFO"},
      {R"({"http":{"status":299,"body_base64":")" + good + R"("}})", Kind::success, RpcOutcome::success, "", 299,
       "INFO"},
      {R"({"http":{"status":200,"content_type":"text/html","body_base64":")" + good + R"("}})", Kind::success,
       RpcOutcome::success, "", 200, "INFO"},
      {R"({"body_base64":""})", Kind::success, RpcOutcome::success, "", 200, "INFO"},
      {R"({"error":{"code":"unauthenticated","message":"请重新登录"}})", Kind::rpc, RpcOutcome::rejected,
       "unauthenticated", 401, "INFO", "", "请重新登录"},
      {R"({"error":{"code":"unavailable"}})", Kind::rpc, RpcOutcome::unavailable, "unavailable", 503, "WARN", "", ""},
      {R"({"error":{"code":"resource_exhausted","message":"slow down"}})", Kind::rpc, RpcOutcome::unavailable,
       "resource_exhausted", 429, "WARN", "", "slow down"},
      {R"({"error":{"code":"internal","message":"boom"}})", Kind::rpc, RpcOutcome::failure, "internal", 500, "ERROR",
       "", "boom"},
      {R"({"error":{"code":"not_found","message":"x"}})", Kind::rpc, RpcOutcome::failure, "unknown", 404, "ERROR", "",
       "x"},
      {R"({"http":{"status":404,"content_type":"text/html","body":"<html>nope</html>"}})", Kind::rpc,
       RpcOutcome::failure, "unknown", 404, "ERROR", "", ""},
      {R"({"http":{"status":500,"body":""}})", Kind::rpc, RpcOutcome::failure, "unknown", 500, "ERROR", "", ""},
      {R"({"http":{"status":500,"content_type":"application/json","body":"null"}})", Kind::rpc, RpcOutcome::failure,
       "unknown", 500, "ERROR", "", ""},
      {R"({"http":{"status":400,"content_type":"application/json","body":"{\"message\":\"x\"}"}})", Kind::rpc,
       RpcOutcome::failure, "unknown", 400, "ERROR", "", ""},
      {R"({"http":{"status":400,"content_type":"application/json","body":"{\"code\":\"UNAVAILABLE\"}"}})", Kind::rpc,
       RpcOutcome::failure, "unknown", 400, "ERROR", "", ""},
      {R"({"http":{"status":304}})", Kind::rpc, RpcOutcome::failure, "unknown", 304, "ERROR", "", ""},
      {R"({"redirect":{"status":302,"location":"/sorvane.v1.AuthService/Logout"}})", Kind::rpc, RpcOutcome::failure,
       "unknown", 302, "ERROR", "", ""},
      {R"({"body_base64":"/w=="})", Kind::codec, RpcOutcome::failure, "response_decode_error", 200, "ERROR"},
      {R"({"drop":{}})", Kind::network, RpcOutcome::unavailable, "network_error", 0, "WARN", "reset"},
      {R"({"drop":{"body":"abcdefgh","send_bytes":3}})", Kind::network, RpcOutcome::unavailable, "response_read_error",
       200, "WARN", "reset"},
      {R"({"raw_response":")" + base64("NOT HTTP AT ALL\r\n\r\n") + R"("})", Kind::network, RpcOutcome::unavailable,
       "network_error", 0, "WARN", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ASSERT_TRUE(service().reset());
    observer_->reset();
    logging::LogCapture capture;
    script(kRefresh, c.reply);
    auto reply = refresh();
    switch (c.kind) {
      case Kind::success:
        EXPECT_TRUE(reply) << reply.error().text();
        break;
      case Kind::rpc:
        ASSERT_FALSE(reply);
        ASSERT_TRUE(reply.error().rpc()) << reply.error().text();
        EXPECT_EQ(wire_text(reply.error().rpc()->code), c.error_code);
        if (c.message) {
          EXPECT_EQ(reply.error().rpc()->message, *c.message);
        }
        break;
      case Kind::network:
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().network()) << reply.error().text();
        break;
      case Kind::codec:
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().codec()) << reply.error().text();
        break;
    }
    const RpcCompletion r = last();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error_code, c.error_code);
    EXPECT_EQ(r.http_status, c.status);
    EXPECT_EQ(r.network_class, c.network_class);
    EXPECT_EQ(r.correlation, c.status == 0 ? RequestIdEcho::missing : RequestIdEcho::matched);
    EXPECT_EQ(observer_->received, std::vector<bool>{c.kind != Kind::network});
    const std::string line = line_with(capture.lines(), "rpc.completed");
    EXPECT_NE(line.find("\"level\":\"" + std::string(c.level) + "\""), std::string::npos) << line;
    // A redirect is not followed.
    EXPECT_TRUE(recorded("sorvane.v1.AuthService/Logout").empty());
  }
}

TEST_F(UnaryCallTest, RequestIdCorrelation) {
  struct Case {
    std::string reply;
    RequestIdEcho echo;
    std::string_view level;
  } cases[] = {
      {R"({"message":{},"echo_request_id":false})", RequestIdEcho::missing, "WARN"},
      {R"({"message":{},"headers":{"X-Request-Id":"not-the-id"}})", RequestIdEcho::mismatched, "WARN"},
      {R"({"message":{},"headers":{"X-Request-Id":""}})", RequestIdEcho::mismatched, "WARN"},
      {R"({"message":{},"headers":{"X-Request-Id":"caf\u00e9"}})", RequestIdEcho::missing, "WARN"},
      {R"({"error":{"code":"invalid_argument"},"headers":{"X-Request-Id":"other"}})", RequestIdEcho::mismatched,
       "INFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    observer_->reset();
    logging::LogCapture capture;
    script(kRefresh, c.reply);
    refresh();
    EXPECT_EQ(last().correlation, c.echo);
    const std::string line = line_with(capture.lines(), "rpc.completed");
    EXPECT_NE(line.find("\"level\":\"" + std::string(c.level) + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"correlation\":\"" + std::string(echo_text(c.echo)) + "\""), std::string::npos) << line;
  }
}

TEST_F(UnaryCallTest, AuthReasonStaysRawInTheErrorAndIsSanitisedInTheRecord) {
  struct Case {
    std::string headers;
    std::optional<std::string> raw;
    std::string_view recorded;
  } cases[] = {
      {R"({"Sorvane-Auth-Reason":"token_expired"})", "token_expired", "token_expired"},
      {R"({"Sorvane-Auth-Reason":"Token Expired"})", "Token Expired", ""},
      {R"({"Sorvane-Auth-Reason":""})", "", ""},
      {R"([["Sorvane-Auth-Reason","first"],["Sorvane-Auth-Reason","second"]])", "first", "first"},
      {R"({"Sorvane-Auth-Reason":"caf\u00e9"})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    observer_->reset();
    script(kRefresh, R"({"error":{"code":"permission_denied","message":"不行"},"headers":)" + c.headers + "}");
    auto reply = refresh();
    ASSERT_FALSE(reply);
    ASSERT_TRUE(reply.error().rpc());
    EXPECT_EQ(reply.error().rpc()->code, RpcErrorCode::PermissionDenied);
    EXPECT_EQ(reply.error().rpc()->reason, c.raw);
    EXPECT_EQ(reply.error().rpc()->message, "不行");
    EXPECT_EQ(last().reason, c.recorded);
  }
}

TEST_F(UnaryCallTest, SuspendedAccountMessageComesFromTheDetail) {
  script(kRefresh, R"({"error":{"code":"unauthenticated","message":"server text","details":[
      {"type":"sorvane.v1.AccountSuspended","value_json":{"endsAt":"2030-01-01T00:00:00.250Z","userMessage":"  暂停\t使用  "}}]},
      "headers":{"Sorvane-Auth-Reason":"account_suspended"}})");
  auto reply = refresh();
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().rpc());
  EXPECT_EQ(reply.error().rpc()->message, R"({"ends_at_ms":1893456000250,"user_message":"暂停使用"})");
  EXPECT_EQ(reply.error().text(), R"(RPC 失败 code=Unauthenticated reason=Some("account_suspended"))");
  auto s = read_account_suspension(reply.error().rpc()->reason, reply.error().rpc()->message);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ends_at_ms, 1893456000250);
}

TEST_F(UnaryCallTest, OnlyAnAcceptedUpgradeDemandReachesTheObserver) {
  const std::string channel2 =
      R"({"type":"sorvane.v1.UpgradeRequired","value_json":{"minVersion":"2.1.0","targetReleaseId":"0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90","targetVersion":"2.1.3","clientFamily":1,"channel":2}})";
  const std::string valid =
      R"({"type":"sorvane.v1.UpgradeRequired","value_json":{"minVersion":"2.1.0","targetReleaseId":"0190f5a4-7b1c-7d2e-8f3a-4b5c6d7e8f90","targetVersion":"2.1.4","clientFamily":1,"channel":1}})";
  script(kRefresh, R"({"error":{"code":"failed_precondition","message":"upgrade","details":[)" + channel2 + "," +
                       valid + "," + valid + "]}}");
  auto reply = refresh();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rpc()->code, RpcErrorCode::FailedPrecondition);
  ASSERT_EQ(observer_->upgrades.size(), 1u);
  EXPECT_EQ(observer_->upgrades[0].target_version, "2.1.4");
  EXPECT_EQ(last().outcome, RpcOutcome::rejected);

  observer_->reset();
  script(kRefresh, R"({"error":{"code":"internal","details":[)" + valid + "]}}");
  refresh();
  EXPECT_TRUE(observer_->upgrades.empty());
  EXPECT_EQ(observer_->completions.size(), 1u);
}

TEST_F(UnaryCallTest, OnlyASuccessOfTwoSecondsOrMoreIsSlow) {
  struct Case {
    std::string reply;
    std::chrono::milliseconds took;
    bool slow;
    std::string_view level;
  } cases[] = {
      {R"({"message":{}})", std::chrono::milliseconds(2000), true, "WARN"},
      {R"({"message":{}})", std::chrono::milliseconds(1999), false, "INFO"},
      {R"({"error":{"code":"internal"}})", std::chrono::milliseconds(5000), false, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.took.count());
    observer_->reset();
    observer_->when_received = [&] { clock_->advance(c.took); };
    logging::LogCapture capture;
    script(kRefresh, c.reply);
    refresh();
    const RpcCompletion r = last();
    EXPECT_EQ(r.duration_ms, static_cast<std::uint64_t>(c.took.count()));
    EXPECT_EQ(r.slow, c.slow);
    const std::string line = line_with(capture.lines(), "rpc.completed");
    EXPECT_NE(line.find("\"level\":\"" + std::string(c.level) + "\""), std::string::npos) << line;
  }
}

std::string days_reply(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + "\"2024-01-01\"";
  return R"({"message":{"businessDates":[)" + list + "]}}";
}

TEST_F(UnaryCallTest, BoundedCallsRefuseWhatBreaksTheirLimits) {
  v1::ListRestorableRecordDaysResponse at_budget;
  at_budget.business_dates.push_back(std::string(32'764, 'a'));  // 1 + 3 + 32764 = 32768 bytes
  v1::ListRestorableRecordDaysResponse over_budget;
  over_budget.business_dates.push_back(std::string(32'765, 'a'));
  std::string many_guarded;
  for (int i = 0; i < 200; ++i) many_guarded += encoded(v1::ListRestorableRecordDaysResponse{{"d"}});
  struct Case {
    std::string reply;
    std::string_view result;  // "ok", "limits" or a code's wire text
  } cases[] = {
      {days_reply(100), "ok"},
      {days_reply(101), "limits"},
      {R"({"http":{"status":200,"body_base64":")" + base64(encoded(at_budget)) + R"("}})", "ok"},
      {R"({"http":{"status":200,"body_base64":")" + base64(encoded(over_budget)) + R"("}})", "limits"},
      {R"({"oversized":{"bytes":32769}})", "limits"},
      {R"({"oversized":{"bytes":32769,"announce_length":false}})", "limits"},
      {R"({"oversized":{"bytes":67108864,"announce_length":false}})", "limits"},
      {R"({"oversized":{"bytes":32768,"status":500,"announce_length":false}})", "unknown"},
      {R"({"oversized":{"bytes":32769,"status":500}})", "limits"},
      {R"({"http":{"status":500,"body_base64":")" + base64(many_guarded) + R"("}})", "unknown"},
      {R"({"body_base64":"AA=="})", "limits"},  // field number 0: refused by the scan, not the decoder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 120));
    observer_->reset();
    ASSERT_TRUE(service().reset());
    script(kListDays, c.reply);
    auto reply = list_days();
    const RpcCompletion r = last();
    if (c.result == "ok") {
      EXPECT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(observer_->received, std::vector<bool>{true});
    } else if (c.result == "limits") {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), TransportError{TransportError::Codec{"response violates bounded read contract"}});
      EXPECT_EQ(r.outcome, RpcOutcome::failure);
      EXPECT_EQ(r.error_code, "response_budget_exceeded");
      EXPECT_TRUE(observer_->received.empty());
    } else {
      ASSERT_FALSE(reply);
      ASSERT_TRUE(reply.error().rpc()) << reply.error().text();
      EXPECT_EQ(r.error_code, c.result);
    }
  }
  EXPECT_TRUE(drained(transport_->client()));
}

TEST_F(UnaryCallTest, NetworkFailuresBeforeAndAfterTheHead) {
  struct Case {
    std::string base;
    std::string reply;
    RpcOutcome outcome;
    std::string_view error_code;
    std::uint16_t status;
    std::string_view network_class;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()), R"({"message":{}})", RpcOutcome::unavailable,
       "network_error", 0, "connect"},
      // The request time-out below is one second.
      {service().base_url(), R"({"message":{},"delay_ms":3000})", RpcOutcome::timeout, "network_timeout", 0, "timeout"},
      {service().base_url(), R"({"stall":{"body":"abcdefgh","send_bytes":2}})", RpcOutcome::timeout, "response_timeout",
       200, "timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    observer_->reset();
    ASSERT_TRUE(service().reset());
    logging::LogCapture capture;
    transport_ = make_transport(c.base, std::chrono::seconds(1));
    script(kRefresh, c.reply);
    auto reply = refresh();
    ASSERT_FALSE(reply);
    ASSERT_TRUE(reply.error().network());
    EXPECT_TRUE(reply.error().text().starts_with("网络/IO："));
    const RpcCompletion r = last();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.error_code, c.error_code);
    EXPECT_EQ(r.http_status, c.status);
    EXPECT_EQ(r.network_class, c.network_class);
    EXPECT_EQ(r.correlation, c.status ? RequestIdEcho::matched : RequestIdEcho::missing);
    EXPECT_EQ(observer_->received, std::vector<bool>{false});
    const std::string line = line_with(capture.lines(), "rpc.completed");
    EXPECT_NE(line.find(R"("level":"WARN")"), std::string::npos) << line;
    EXPECT_FALSE(capture.contains(kToken));
    EXPECT_TRUE(drained(transport_->client()));
  }
}

// A proxy set in the environment answers the tunnel with a head of its own;
// the reply is the service's head behind it, for answers and errors alike.
TEST_F(UnaryCallTest, CallsThroughAProxyTunnelReadTheServicesReply) {
  auto proxy = test::ConnectProxy::start();
  ASSERT_TRUE(proxy) << proxy.error();
  script(kRefresh, R"([{"message":{"accessToken":"a-9"}},
      {"error":{"code":"unauthenticated","message":"expired"},"headers":{"Sorvane-Auth-Reason":"token_expired"}}])");
  std::optional<std::expected<v1::RefreshResponse, TransportError>> answered, refused;
  {
    ScopedEnv env({{"http_proxy", proxy->url()}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
    // Only the proxy can reach this name: a call that went around it fails.
    transport_ = std::make_shared<HttpAuthTransport>(
        "http://sorvane-service.test:" + std::to_string(service().port()),
        HttpClient::create({.connect_timeout = std::chrono::seconds(2),
                            .request_timeout = std::chrono::seconds(10),
                            .tunnel_plain_http = true}),
        observer_, clock_);
    answered = refresh();
    refused = refresh();
    transport_.reset();
  }
  ASSERT_TRUE(*answered) << answered->error().text();
  EXPECT_EQ((*answered)->access_token, "a-9");
  ASSERT_FALSE(*refused);
  ASSERT_TRUE(refused->error().rpc()) << refused->error().text();
  EXPECT_EQ(refused->error().rpc()->code, RpcErrorCode::Unauthenticated);
  EXPECT_EQ(refused->error().rpc()->reason, "token_expired");
  EXPECT_EQ(recorded(kRefresh).size(), 2u);
  std::lock_guard lock(observer_->mutex);
  ASSERT_EQ(observer_->completions.size(), 2u);
  EXPECT_EQ(observer_->completions[0].http_status, 200);
  EXPECT_EQ(observer_->completions[0].correlation, RequestIdEcho::matched);
  EXPECT_EQ(observer_->completions[1].http_status, 401);
}

TEST_F(UnaryCallTest, ARequestTheEncoderFailsOnIsNeverSent) {
  script(kRefresh, R"({"message":{}})");
  auto reply = async::run_test(rt_, [&]() {
    return unary_call<v1::RefreshResponse>(transport_, "AuthService", "Refresh", MismeasuredRequest{}, kToken);
  });
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().codec()) << reply.error().text();
  EXPECT_NE(reply.error().text().find("failed to encode"), std::string::npos) << reply.error().text();
  EXPECT_TRUE(recorded(kRefresh).empty());
  EXPECT_TRUE(observer_->quiet());
}

TEST_F(UnaryCallTest, TokenWithAControlCharacterIsNeverSent) {
  logging::LogCapture capture;
  script(kRefresh, R"({"message":{}})");
  const std::string token = std::string(kToken) + "\r\nX-Injected: 1";
  auto reply = refresh(token);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().network());
  EXPECT_EQ(reply.error().text().find(kToken), std::string::npos) << reply.error().text();
  const RpcCompletion r = last();
  EXPECT_EQ(r.outcome, RpcOutcome::unavailable);
  EXPECT_EQ(r.error_code, "network_error");
  EXPECT_EQ(r.http_status, 0);
  EXPECT_TRUE(recorded(kRefresh).empty());
  EXPECT_FALSE(capture.contains(kToken));
  EXPECT_FALSE(capture.contains("Injected"));
}

TEST_F(UnaryCallTest, ACallItsCallerStopsWaitingForLeavesNoTrace) {
  for (std::string_view reply :
       {R"({"message":{},"delay_ms":20000})", R"({"stall":{"body":"abcdefgh","send_bytes":2}})"}) {
    SCOPED_TRACE(reply);
    observer_->reset();
    ASSERT_TRUE(service().reset());
    logging::LogCapture capture;
    script(kRefresh, reply);
    auto outcome = async::run_test(rt_, [&]() -> asio::awaitable<bool> {
      auto ex = co_await asio::this_coro::executor;
      auto call =
          async::spawn(ex, "call", [&]() { return unary_call<Refresh>(transport_, v1::RefreshRequest{"r"}, kToken); });
      // Wait, off the runtime, until the double has the request.
      co_await async::run_blocking(rt_.blocking(), [&] { return recorded(kRefresh, 1).size(); });
      call.abort();
      auto joined = co_await call.join();
      co_return !joined && joined.error().aborted();
    });
    EXPECT_TRUE(outcome);
    EXPECT_TRUE(drained(transport_->client()));
    EXPECT_TRUE(observer_->quiet());
    EXPECT_TRUE(line_with(capture.lines(), "rpc.completed").empty());
  }
}

}  // namespace
}  // namespace sorvane::transport
