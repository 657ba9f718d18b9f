#include "tests/fake_service/fake_service.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::test {
namespace {

using nlohmann::json;

// What a client saw of one exchange.
struct Exchange {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::vector<std::string> header(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (n == name) out.push_back(v);
    }
    return out;
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<Exchange*>(out)->body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  auto* ex = static_cast<Exchange*>(out);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    ex->headers.clear();  // a new head (after 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto start = line.find_first_not_of(' ', colon + 1);
    ex->headers.emplace_back(name, start == std::string::npos ? "" : line.substr(start));
  }
  return size * n;
}

Exchange call(const std::string& url, std::optional<std::string> post_body = std::nullopt,
              const std::vector<std::string>& headers = {}, long timeout_ms = 10000) {
  Exchange ex;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  if (post_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  ex.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return ex;
}

const std::vector<std::string> kProtoHeaders = {"content-type: application/proto"};

class FakeServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = FakeService::start();
    if (started) {
      service_.emplace(std::move(*started));
    } else {
      start_error_ = started.error();
    }
  }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(service_) << start_error_;
    ASSERT_TRUE(service_->reset());
  }

  static FakeService& svc() { return *service_; }
  static std::string url(std::string_view path) { return svc().base_url() + std::string(path); }
  static Exchange rpc(std::string_view method, std::string body = {}, std::vector<std::string> headers = kProtoHeaders,
                      long timeout_ms = 10000) {
    return call(url("/" + std::string(method)), std::move(body), headers, timeout_ms);
  }
  static json recorded(std::expected<std::string, std::string> text) {
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(*text).at("requests") : json::array();
  }

  static inline std::optional<FakeService> service_;
  static inline std::string start_error_;
};

constexpr std::string_view kRefresh = "sorvane.v1.AuthService/Refresh";

TEST_F(FakeServiceTest, ScriptedRepliesComeBackByteExactInOrderThenRepeat) {
  // RefreshResponse{access_token "a", refresh_token "r"}, encoded by the double.
  ASSERT_TRUE(svc().script(kRefresh, R"([
    {"message": {"accessToken": "a", "refreshToken": "r"}},
    {"body_base64": "AP8KAQ=="}
  ])"));
  const auto first = rpc(kRefresh, {}, {"content-type: application/proto", "X-Request-Id: id-1"});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, std::string("\x0a\x01" "a" "\x12\x01" "r"));
  EXPECT_EQ(first.header("content-type"), std::vector<std::string>{"application/proto"});
  EXPECT_EQ(first.header("x-request-id"), std::vector<std::string>{"id-1"});
  for (int i = 0; i < 2; ++i) {  // the raw reply, then the same again
    const auto raw = rpc(kRefresh);
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body, std::string("\x00\xff\x0a\x01", 4));
  }

  // A default reply takes over once the list is used up.
  ASSERT_TRUE(svc().control_post("script", R"({"method": "sorvane.v1.AuthService/Refresh",
      "replies": [{"message": {"accessToken": "x"}}], "default": {"message": {}}})"));
  EXPECT_EQ(rpc(kRefresh).body, "\x0a\x01x");
  EXPECT_EQ(rpc(kRefresh).body, "");
  EXPECT_EQ(rpc(kRefresh).body, "");
}

TEST_F(FakeServiceTest, UnscriptedMethodAnswersUnimplemented) {
  const auto ex = rpc("sorvane.v1.UserService/GetAccountPreferences");
  EXPECT_EQ(ex.status, 501);
  EXPECT_EQ(json::parse(ex.body).at("code"), "unimplemented");
}

TEST_F(FakeServiceTest, ConnectErrorsUseTheirHttpStatus) {
  const std::pair<std::string_view, long> cases[] = {
      {"canceled", 499},          {"invalid_argument", 400},  {"deadline_exceeded", 504},   {"not_found", 404},
      {"already_exists", 409},    {"permission_denied", 403}, {"resource_exhausted", 429},  {"failed_precondition", 400},
      {"aborted", 409},           {"out_of_range", 400},      {"unimplemented", 501},       {"internal", 500},
      {"unavailable", 503},       {"data_loss", 500},         {"unauthenticated", 401},     {"unknown", 500},
  };
  for (const auto& [code, status] : cases) {
    SCOPED_TRACE(std::string(code));
    ASSERT_TRUE(svc().script(kRefresh, R"({"error": {"code": ")" + std::string(code) + R"(", "message": "m"}})"));
    const auto ex = rpc(kRefresh);
    EXPECT_EQ(ex.status, status);
    EXPECT_EQ(ex.header("content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(json::parse(ex.body), (json{{"code", code}, {"message", "m"}}));
  }
}

TEST_F(FakeServiceTest, ErrorDetailsAreEncodedWithoutPaddingAndHeadersMayRepeat) {
  ASSERT_TRUE(svc().script(kRefresh, R"({
    "error": {"code": "failed_precondition", "message": "too old", "details": [
      {"type": "sorvane.v1.UpgradeRequired", "value_json": {"minVersion": "1.2.3", "clientFamily": 1}},
      {"type": "sorvane.v1.AccountSuspended", "value": "EgF4", "debug": {"note": 1}}
    ]},
    "headers": [["Sorvane-Auth-Reason", "first"], ["Sorvane-Auth-Reason", "second"]]
  })"));
  const auto ex = rpc(kRefresh);
  EXPECT_EQ(ex.status, 400);
  EXPECT_EQ(ex.header("sorvane-auth-reason"), (std::vector<std::string>{"first", "second"}));
  // 0a 05 "1.2.3" 20 01 in base64 without "=" padding.
  EXPECT_EQ(json::parse(ex.body), json::parse(R"({"code": "failed_precondition", "message": "too old", "details": [
      {"type": "sorvane.v1.UpgradeRequired", "value": "CgUxLjIuMyAB"},
      {"type": "sorvane.v1.AccountSuspended", "value": "EgF4", "debug": {"note": 1}}]})"));
}

TEST_F(FakeServiceTest, RecordsHeadersInOrderAndTheDecodedRequest) {
  ASSERT_TRUE(svc().script("sorvane.v1.AuthService/Login", R"({"message": {}})"));
  // LoginRequest{password "pw", identifier "u@x"}.
  const std::string body("\x12\x02pw\x22\x03u@x", 9);
  const std::vector<std::string> headers = {
      "X-Sorvane-Client-Family: sorvane_v2", "X-Sorvane-Client-Channel: stable",
      "X-Sorvane-Client-Platform: windows",  "X-Sorvane-Client-Version: 2.0.18",
      "content-type: application/proto",     "X-Request-Id: 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
      "authorization: Bearer tok"};
  ASSERT_EQ(rpc("sorvane.v1.AuthService/Login", body, headers).status, 200);
  // A body our definitions cannot decode is still recorded, with the reason.
  rpc("sorvane.v1.AuthService/Login", std::string("\x00", 1));

  const json calls = recorded(svc().requests("sorvane.v1.AuthService/Login"));
  ASSERT_EQ(calls.size(), 2u);
  const json& ok = calls[0];
  EXPECT_EQ(ok.at("kind"), "rpc");
  EXPECT_EQ(ok.at("http_method"), "POST");
  EXPECT_EQ(ok.at("path"), "/sorvane.v1.AuthService/Login");
  EXPECT_EQ(ok.at("request"), json::parse(R"({"password": "pw", "identifier": "u@x"})"));
  EXPECT_EQ(ok.at("body_base64"), "EgJwdyIDdUB4");
  EXPECT_EQ(ok.at("headers").at("authorization"), "Bearer tok");
  EXPECT_TRUE(ok.at("time_ms").is_number_integer());
  std::vector<std::string> names;
  for (const auto& pair : ok.at("header_list")) {
    const std::string name = pair.at(0);
    if (name.starts_with("x-") || name == "content-type" || name == "authorization") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x-sorvane-client-family", "x-sorvane-client-channel",
                                             "x-sorvane-client-platform", "x-sorvane-client-version", "content-type",
                                             "x-request-id", "authorization"}));
  EXPECT_FALSE(calls[1].contains("request"));
  EXPECT_TRUE(calls[1].at("decode_error").is_string());
}

TEST_F(FakeServiceTest, DelayDropAndStallReachTheClient) {
  ASSERT_TRUE(svc().script(kRefresh, R"([
    {"delay_ms": 60000, "message": {}},
    {"drop": {}},
    {"drop": {"body": "abcdef", "send_bytes": 3}},
    {"stall": {"body": "abcdef", "send_bytes": 2}}
  ])"));
  const auto delayed = rpc(kRefresh, {}, kProtoHeaders, 300);
  EXPECT_EQ(delayed.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(delayed.status, 0);  // not even the head came

  EXPECT_EQ(rpc(kRefresh).code, CURLE_GOT_NOTHING);

  const auto cut = rpc(kRefresh);
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "abc");

  const auto stalled = rpc(kRefresh, {}, kProtoHeaders, 300);
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.header("content-length"), std::vector<std::string>{"6"});
  EXPECT_EQ(stalled.body, "ab");
}

TEST_F(FakeServiceTest, OversizedRawAndOtherRepliesAreServedAsScripted) {
  ASSERT_TRUE(svc().script(kRefresh, R"([
    {"oversized": {"bytes": 300000}},
    {"oversized": {"bytes": 70000, "announce_length": false, "status": 500}},
    {"http": {"status": 502, "content_type": "text/html", "body": "<html>bad gateway</html>"}},
    {"redirect": {"status": 307, "location": "http://127.0.0.1:1/elsewhere"}},
    {"raw_response": "SFRUUC8xLjEgMjAwIE9LDQpYLVJlcXVlc3QtSWQ6IGEBYg0KQ29udGVudC1MZW5ndGg6IDINCg0Kb2s="}
  ])"));
  const auto announced = rpc(kRefresh);
  EXPECT_EQ(announced.header("content-length"), std::vector<std::string>{"300000"});
  EXPECT_EQ(announced.body.size(), 300000u);

  const auto chunked = rpc(kRefresh);
  EXPECT_EQ(chunked.status, 500);
  EXPECT_TRUE(chunked.header("content-length").empty());
  EXPECT_EQ(chunked.body.size(), 70000u);

  const auto html = rpc(kRefresh);
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.header("content-type"), std::vector<std::string>{"text/html"});
  EXPECT_EQ(html.body, "<html>bad gateway</html>");

  const auto moved = rpc(kRefresh);  // not followed: curl follows nothing by default
  EXPECT_EQ(moved.status, 307);
  EXPECT_EQ(moved.header("location"), std::vector<std::string>{"http://127.0.0.1:1/elsewhere"});

  // "HTTP/1.1 200 OK\r\nX-Request-Id: a\x01b\r\nContent-Length: 2\r\n\r\nok", byte for byte.
  const auto raw = rpc(kRefresh);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.header("x-request-id"), std::vector<std::string>{"a\x01" "b"});
  EXPECT_EQ(raw.body, "ok");
}

TEST_F(FakeServiceTest, EventStreamDeliversScriptedEventsAndRecordsTheQuery) {
  ASSERT_TRUE(svc().script_sse("/sse/user/me", R"([
    {"http": {"status": 503}, "headers": {"Sorvane-Auth-Reason": "busy"}},
    {"stream": {"events": [
      {"id": "7", "event": "notification", "data": {"n": 1}},
      {"comment": " keep-alive"},
      {"data": "two\nlines", "retry": 1500}
    ], "then": "close"}}
  ])"));
  const std::string path = "/sse/user/me?token=t%2Bk&last_event_id=6";
  const auto refused = call(url(path), std::nullopt, {"accept: text/event-stream"});
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("sorvane-auth-reason"), std::vector<std::string>{"busy"});

  const auto ok = call(url(path), std::nullopt, {"accept: text/event-stream", "X-Request-Id: r-1"});
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("content-type"), std::vector<std::string>{"text/event-stream"});
  EXPECT_EQ(ok.header("x-request-id"), std::vector<std::string>{"r-1"});
  EXPECT_EQ(ok.body,
            "id: 7\nevent: notification\ndata: {\"n\":1}\n\n"
            ": keep-alive\n"
            "retry: 1500\ndata: two\ndata: lines\n\n");

  const json calls = recorded(svc().requests_at("/sse/user/me"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].at("kind"), "sse");
  EXPECT_EQ(calls[1].at("query"), json::parse(R"({"token": "t+k", "last_event_id": "6"})"));
  EXPECT_EQ(calls[1].at("raw_query"), "token=t%2Bk&last_event_id=6");
  EXPECT_EQ(calls[1].at("headers").at("accept"), "text/event-stream");
}

TEST_F(FakeServiceTest, EventsSentLaterReachAnOpenStream) {
  const std::string path = "/sse/room/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  ASSERT_TRUE(svc().script_sse(path, R"({"stream": {"events": [{"id": "1", "data": "hello"}]}})"));
  Exchange ex;
  std::thread reader([&] { ex = call(url(path + "?token=t&last_event_id=&conn=c1")); });
  const json calls = recorded(svc().requests_at(path, 1));
  EXPECT_EQ(calls.size(), 1u);
  const auto reached = svc().sse_send(path, R"([{"id": "2", "event": "presence", "data": "later"}])", "close");
  reader.join();
  ASSERT_TRUE(reached) << reached.error();
  EXPECT_EQ(*reached, 1);
  EXPECT_EQ(ex.code, CURLE_OK);
  EXPECT_EQ(ex.body, "id: 1\ndata: hello\n\nid: 2\nevent: presence\ndata: later\n\n");
}

TEST_F(FakeServiceTest, ResetCutsAStreamLeftOpen) {
  ASSERT_TRUE(svc().script_sse("/sse/user/me", R"({"stream": {"events": [{"data": "x"}]}})"));
  Exchange ex;
  std::thread reader([&] { ex = call(url("/sse/user/me")); });
  recorded(svc().requests_at("/sse/user/me", 1));
  ASSERT_TRUE(svc().reset());
  reader.join();
  EXPECT_NE(ex.code, CURLE_OK);
  EXPECT_EQ(ex.body, "data: x\n\n");
  EXPECT_EQ(recorded(svc().requests_at("/sse/user/me")).size(), 0u);
}

TEST_F(FakeServiceTest, PlainPathServesBytesAndHonoursRange) {
  const std::string path = "/app/update/v2/stable/windows/x86_64/artifact.bin";
  ASSERT_TRUE(svc().script_http(path, R"({"http": {"body": "0123456789", "range": true}})", "GET"));
  struct Case {
    std::string range;
    long status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::string> headers;
    if (!c.range.empty()) headers.push_back("Range: " + c.range);
    const auto ex = call(url(path), std::nullopt, headers);
    EXPECT_EQ(ex.status, c.status);
    EXPECT_EQ(ex.body, c.body);
    EXPECT_EQ(ex.header("content-range"),
              c.content_range.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.content_range});
  }
  // Scripted for GET only: a POST there finds nothing.
  EXPECT_EQ(call(url(path), std::string("x")).status, 404);
  const json calls = recorded(svc().requests_at(path));
  ASSERT_EQ(calls.size(), std::size(cases) + 1);
  EXPECT_EQ(calls[1].at("headers").at("range"), "bytes=2-4");
  EXPECT_EQ(calls.back().at("body_base64"), "eA==");
}

TEST_F(FakeServiceTest, MistakesInScriptsAreRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"sorvane.v1.AuthService/NoSuchMethod", R"({"message": {}})"},
      {kRefresh, R"({"message": {"noSuchField": 1}})"},
      {kRefresh, R"({"error": {"code": "NOT_FOUND"}})"},
      {kRefresh, R"({"error": {"code": "internal", "details": [{"type": "sorvane.v1.Nothing", "value_json": {}}]}})"},
      {kRefresh, R"({"body_base64": "not base64!"})"},
      {kRefresh, R"({"message": {}, "drop": {}})"},
      {kRefresh, R"({"stream": {}})"},
  };
  for (const auto& [method, reply] : cases) {
    SCOPED_TRACE(std::string(reply));
    const auto r = svc().script(method, reply);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("400"), std::string::npos) << r.error();
  }
}

TEST(FakeServiceLifecycle, StopsTheChildAndReportsABadStart) {
  auto started = FakeService::start();
  ASSERT_TRUE(started) << started.error();
  const pid_t pid = started->pid();
  const std::string base = started->base_url();
  ASSERT_EQ(::kill(pid, 0), 0);
  started->stop();
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(call(base + "/__control/requests").code, CURLE_COULDNT_CONNECT);

  FakeServiceOptions bad;
  bad.descriptor_set = "/nonexistent/sorvane.desc";
  const auto refused = FakeService::start(bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("/nonexistent/sorvane.desc"), std::string::npos);
}

}  // namespace
}  // namespace sorvane::test
