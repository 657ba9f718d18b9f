// The connector and the frame view against the service double's streams.

#include "kernel/sse/connector.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kernel/async/testing.hpp"
#include "kernel/ids/uuid.hpp"
#include "kernel/logging/testing.hpp"
#include "kernel/sse/frame.hpp"
#include "kernel/sse/stream_url.hpp"
#include "kernel/text/base64.hpp"
#include "kernel/transport/service_fixture.hpp"

#include <regex>

namespace sorvane::sse {
namespace {

namespace asio = boost::asio;

// Every character that could end a query value or change its meaning.
constexpr std::string_view kToken = "tok&en=#+%/ ?x";
constexpr std::string_view kEncodedToken = "tok%26en%3D%23%2B%25%2F%20%3Fx";
constexpr std::string_view kPath = "/sse/user/me";

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no free port";
  }
  close(fd);
  return ntohs(a.sin_port);
}

struct Outcome {
  std::vector<SseFrame> frames;
  SseStreamError end;  // how opening or reading ended
  std::string log;     // the attempt's "sse.connect.completed" line
  bool token_seen = false;  // in any log line or error text
};

class SseConnectorTest : public transport::testing::ServiceTest {
 protected:
  // Opens the user stream and reads it to its end.
  Outcome attempt(std::string base) {
    logging::LogCapture capture;
    const SseConnector connector(client_, clock_);
    Outcome out = async::run_test(rt_, [&]() -> asio::awaitable<Outcome> {
      Outcome o;
      auto stream = co_await open_frame_stream(connector, user_stream_url(base, kToken, 42));
      if (!stream) {
        o.end = stream.error();
        co_return o;
      }
      for (;;) {
        auto frame = co_await stream->next();
        if (!frame) {
          o.end = frame.error();
          co_return o;
        }
        o.frames.push_back(std::move(*frame));
      }
    });
    int events = 0;
    for (const std::string& line : capture.lines()) {
      if (line.find("sse.connect.completed") != std::string::npos) {
        out.log = line;
        ++events;
      }
    }
    EXPECT_EQ(events, 1);
    for (std::string_view secret : {kToken, kEncodedToken}) {
      out.token_seen = out.token_seen || capture.contains(secret) || out.end.text.find(secret) != std::string::npos;
    }
    return out;
  }
  Outcome attempt() { return attempt(service().base_url()); }

  static std::string b64(std::string_view s) { return text::encode_base64(s); }

  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  // A silent stream fails after 1 s here instead of 45 s.
  std::shared_ptr<transport::HttpClient> client_ = transport::HttpClient::create(
      {.connect_timeout = kSseConnectTimeout, .request_timeout = std::nullopt, .idle_timeout = std::chrono::seconds(1)});
};

TEST_F(SseConnectorTest, OpensAStreamWithTheClientHeadersAndTheTokenInTheQuery) {
  ASSERT_TRUE(service().script_sse(kPath, R"({"stream": {"then": "close", "events": [
      {"id": "5", "event": "notice", "data": {"a": 1}},
      {"data": "x\ny"},
      {"comment": "keep-alive"},
      {"id": "+9", "data": "z"}]}})"));
  const Outcome o = attempt();
  EXPECT_EQ(o.frames, (std::vector<SseFrame>{{5, "notice", R"({"a":1})"}, {5, "message", "x\ny"}, {9, "message", "z"}}));
  EXPECT_EQ(o.end, (SseStreamError{SseStreamError::Kind::server_closed, 0, {}}));
  EXPECT_FALSE(o.token_seen);

  auto requests = recorded_at(kPath);
  ASSERT_EQ(requests.size(), 1u);
  const json::Value& query = *requests[0].find("query");
  EXPECT_EQ(query.find("token")->as_string(), kToken);  // intact through the encoding
  EXPECT_EQ(query.find("last_event_id")->as_string(), "42");
  EXPECT_EQ(requests[0].find("http_method")->as_string(), "GET");
  std::vector<std::pair<std::string, std::string>> ours;
  std::string request_id;
  for (const json::Value& h : requests[0].find("header_list")->as_array()) {
    std::string name(h.as_array()[0].as_string());
    std::string value(h.as_array()[1].as_string());
    EXPECT_NE(name, "authorization");
    if (name == "x-request-id") {
      request_id = value;
      value = "<id>";
    }
    if (name.starts_with("x-") || name == "accept") ours.emplace_back(std::move(name), std::move(value));
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"x-sorvane-client-family", "sorvane_v2"},
                                                                    {"x-sorvane-client-channel", "stable"},
                                                                    {"x-sorvane-client-platform", "windows"},
                                                                    {"x-sorvane-client-version", "2.0.18"},
                                                                    {"accept", "text/event-stream"},
                                                                    {"x-request-id", "<id>"}}));
  auto id = ids::Uuid::parse(request_id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), request_id);
  EXPECT_EQ(request_id[14], '4');  // a random (version 4) id

  EXPECT_NE(o.log.find(R"("level":"INFO","fields":{"message":"SSE 建联完成","event_name":"sse.connect.completed",)"
                       R"("schema_version":1,"service":"sorvane-client","service_version":"2.0.18","environment":"prod",)"
                       R"("client_session_id":")" +
                       ids::client_session_id() +
                       R"(","component":"realtime","transport":"sse","operation":"sse.connect","outcome":"success",)"
                       R"("error_code":"","reason":"","request_id":")" +
                       request_id + R"(","http_status":200,"duration_ms":0,"correlation":"matched"})"),
            std::string::npos)
      << o.log;
}

TEST_F(SseConnectorTest, EachWayOfFailingToOpenIsClassifiedAndLoggedOnce) {
  struct Case {
    const char* name;
    std::string script;  // empty: nothing listens
    SseStreamError end;
    std::string log;  // fields the log line holds
  };
  const std::string reason65(65, 'a');
  const std::vector<Case> cases = {
      {"refused", "", {SseStreamError::Kind::connect, 0, {}},
       R"("level":"WARN",.*"outcome":"unavailable","error_code":"network_error","reason":"connect","request_id":"[0-9a-f-]{36}","duration_ms":0,"correlation":"missing"})"},
      {"unauthorized", R"({"http": {"status": 401}, "headers": {"Sorvane-Auth-Reason": "token_expired"}})",
       {SseStreamError::Kind::http_rejected, 401, "token_expired"},
       R"("level":"INFO",.*"outcome":"rejected","error_code":"http_rejected","reason":"token_expired",.*"http_status":401,.*"correlation":"matched"})"},
      {"unavailable", R"({"http": {"status": 503}})", {SseStreamError::Kind::http_rejected, 503, ""},
       R"("level":"WARN",.*"outcome":"degraded","error_code":"http_rejected","reason":"",.*"http_status":503)"},
      {"reason too long", R"({"http": {"status": 403}, "headers": {"Sorvane-Auth-Reason": ")" + reason65 + R"("}})",
       {SseStreamError::Kind::http_rejected, 403, ""}, R"("outcome":"rejected".*"reason":"",)"},
      {"reason upper case", R"({"http": {"status": 403}, "headers": {"Sorvane-Auth-Reason": "Room_banned"}})",
       {SseStreamError::Kind::http_rejected, 403, ""}, R"("reason":"",)"},
      {"reason with a space", R"({"http": {"status": 403}, "headers": {"Sorvane-Auth-Reason": "room banned"}})",
       {SseStreamError::Kind::http_rejected, 403, ""}, R"("reason":"",)"},
      {"no request id", R"({"stream": {"then": "close"}, "echo_request_id": false})",
       {SseStreamError::Kind::server_closed, 0, {}},
       R"("level":"WARN",.*"outcome":"success",.*"http_status":200,"duration_ms":0,"correlation":"missing"})"},
      {"another request id", R"({"stream": {"then": "close"}, "headers": {"X-Request-Id": "someone-else"}})",
       {SseStreamError::Kind::server_closed, 0, {}}, R"("level":"WARN",.*"correlation":"mismatched"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = service().base_url();
    if (c.script.empty()) {
      base = "http://127.0.0.1:" + std::to_string(closed_port());
    } else {
      ASSERT_TRUE(service().script_sse(kPath, c.script));
    }
    const Outcome o = attempt(base);
    EXPECT_TRUE(o.frames.empty());
    EXPECT_EQ(o.end.kind, c.end.kind);
    EXPECT_EQ(o.end.status, c.end.status);
    if (c.end.kind != SseStreamError::Kind::connect) EXPECT_EQ(o.end.text, c.end.text);
    if (c.end.kind == SseStreamError::Kind::connect) {
      EXPECT_FALSE(o.end.text.empty());
      EXPECT_EQ(o.log.find("http_status"), std::string::npos);
    }
    EXPECT_TRUE(std::regex_search(o.log, std::regex(c.log))) << o.log;
    EXPECT_FALSE(o.token_seen);
  }
}

TEST_F(SseConnectorTest, ReadingEndsAtEachStreamFault) {
  const std::string bad_utf8 = b64(
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n"
      "id: 1\ndata: ok\n\ndata: \xFF\n\n");
  struct Case {
    const char* name;
    std::string script;
    std::size_t frames;
    std::string end;  // the start of the stream error's text; empty: the server closed
  };
  const std::vector<Case> cases = {
      {"stalled", R"({"stream": {"then": "open"}})", 0, "Transport error: "},
      {"cut", R"({"stream": {"events": [{"data": "one"}], "then": "drop"}})", 1, "Transport error: "},
      {"cut short of its length", R"({"drop": {"body": "data: one\n\ndata: two\n\n", "send_bytes": 11}})", 1,
       "Transport error: "},
      {"invalid UTF-8", R"({"raw_response": ")" + bad_utf8 + R"("})", 1, "UTF8 error: invalid byte 0xFF at offset "},
      {"endless line", R"({"oversized": {"bytes": 9437184, "announce_length": false, "content_type": "text/event-stream"}})",
       0, "Parse error: event larger than 8388608 bytes"},
      {"closed", R"({"stream": {"events": [{"data": "one"}, {"data": "two"}], "then": "close"}})", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service().script_sse(kPath, c.script));
    const Outcome o = attempt();
    EXPECT_EQ(o.frames.size(), c.frames);
    if (c.end.empty()) {
      EXPECT_EQ(o.end.kind, SseStreamError::Kind::server_closed);
    } else {
      EXPECT_EQ(o.end.kind, SseStreamError::Kind::stream);
      EXPECT_TRUE(o.end.text.starts_with(c.end)) << o.end.text;
    }
    EXPECT_FALSE(o.token_seen);
    EXPECT_TRUE(drained(*client_));  // the stream's end let go of the connection
  }
}

TEST_F(SseConnectorTest, AConnectionRefusedGivesItsTextWithoutTheUrl) {
  const std::string url = user_stream_url("http://127.0.0.1:" + std::to_string(closed_port()), kToken, 1);
  auto result = async::run_test(rt_, [&] { return connect_sse(client_, url); });
  auto* failure = std::get_if<SseNetworkFailure>(&result);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->text.empty());
  EXPECT_EQ(failure->text.find("sse/user"), std::string::npos) << failure->text;
  EXPECT_EQ(failure->text.find(kEncodedToken), std::string::npos) << failure->text;
}

}  // namespace
}  // namespace sorvane::sse
