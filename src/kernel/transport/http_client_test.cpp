#include "kernel/transport/http_client.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "kernel/async/clock.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/transport/service_fixture.hpp"

namespace sorvane::transport {
namespace {

namespace asio = boost::asio;
using testing::ServiceTest;

class HttpClientTest : public ServiceTest {
 protected:
  std::shared_ptr<HttpClient> client_ = HttpClient::create({.connect_timeout = std::chrono::seconds(2)});

  HttpRequest get(std::string_view path) {
    return HttpRequest{
        HttpMethod::get, service().base_url() + std::string(path), {{"accept", "text/event-stream"}}, {}};
  }
};

TEST_F(HttpClientTest, StreamsABodyAsItArrives) {
  ASSERT_TRUE(service().script_sse("/sse/user/me", R"({"stream":{"events":[{"id":"1","data":"one"}]}})"));
  auto first = async::run_test(rt_, [&]() -> asio::awaitable<std::string> {
    auto response = co_await client_->send(get("/sse/user/me"));
    if (!response) co_return "send failed: " + response.error().text();
    EXPECT_EQ(response->status(), 200);
    EXPECT_FALSE(response->content_length());
    const std::string* type = response->header("CONTENT-TYPE");
    EXPECT_TRUE(type && type->starts_with("text/event-stream"));
    std::string seen;
    while (seen.find("data: one\n\n") == std::string::npos) {
      auto chunk = co_await response->next_chunk();
      if (!chunk || !*chunk) co_return "stream ended: " + seen;
      seen += **chunk;
    }
    // The stream stays open: a later event reaches the reader too.
    EXPECT_EQ(service().sse_send("/sse/user/me", R"([{"data":"two"}])").value_or(0), 1);
    while (seen.find("data: two\n\n") == std::string::npos) {
      auto chunk = co_await response->next_chunk();
      if (!chunk || !*chunk) co_return "stream ended: " + seen;
      seen += **chunk;
    }
    co_return seen;
  });
  EXPECT_EQ(first, "id: 1\ndata: one\n\ndata: two\n\n");
  EXPECT_TRUE(drained(*client_));  // dropping the response stopped the open stream
}

TEST_F(HttpClientTest, ASlowReaderHoldsTheTransferBack) {
  constexpr std::size_t kBytes = 8 << 20;
  ASSERT_TRUE(service().script_http("/blob", R"({"oversized":{"bytes":8388608,"announce_length":false}})"));
  struct Seen {
    std::size_t total = 0;
    std::size_t largest = 0;
  };
  auto seen = async::run_test(rt_, [&]() -> asio::awaitable<Seen> {
    Seen s;
    auto response = co_await client_->send(get("/blob"));
    if (!response) co_return s;
    // Let the client fill its window before reading anything.
    async::SystemClock clock;
    co_await clock.sleep(std::chrono::milliseconds(200));
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk || !*chunk) break;
      s.total += (*chunk)->size();
      s.largest = std::max(s.largest, (*chunk)->size());
    }
    co_return s;
  });
  EXPECT_EQ(seen.total, kBytes);
  EXPECT_LE(seen.largest, std::size_t{1} << 20);
}

TEST_F(HttpClientTest, RefusesBadRequestsBeforeSending) {
  struct Case {
    HttpRequest request;
    std::string_view why;
  } cases[] = {
      {HttpRequest{HttpMethod::post, service().base_url() + "/x", {{"authorization", "Bearer a\r\nX-Evil: 1"}}, {}},
       "the value of header `authorization` holds a control character"},
      {HttpRequest{HttpMethod::post, service().base_url() + "/x", {{"x", std::string("a\0b", 3)}}, {}},
       "the value of header `x` holds a control character"},
      {HttpRequest{HttpMethod::post, service().base_url() + "/x", {{"x", "a\x7f"}}, {}},
       "the value of header `x` holds a control character"},
      {HttpRequest{HttpMethod::post, service().base_url() + "/x", {{"bad name", "v"}}, {}},
       "a header name is not a valid token"},
      {HttpRequest{HttpMethod::get, "file:///etc/passwd", {}, {}}, ""},
      {HttpRequest{HttpMethod::get, "http://[::1", {}, {}}, ""},
  };
  for (Case& c : cases) {
    auto r = async::run_test(rt_, [&]() { return client_->send(std::move(c.request)); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), HttpError::Kind::invalid_request) << r.error().text();
    if (!c.why.empty()) {
      EXPECT_EQ(r.error().text(), "invalid request: " + std::string(c.why));
    }
    EXPECT_EQ(r.error().text().find("Evil"), std::string::npos);
  }
  EXPECT_TRUE(recorded_at("/x").empty());
  // A tab is allowed in a value.
  EXPECT_FALSE(check_request_header("x", "a\tb"));
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  ASSERT_TRUE(service().script_http("/moved", R"({"redirect":{"status":307,"location":"/elsewhere"}})"));
  auto status = async::run_test(rt_, [&]() -> asio::awaitable<int> {
    auto response = co_await client_->send(get("/moved"));
    co_return response ? response->status() : -1;
  });
  EXPECT_EQ(status, 307);
  EXPECT_TRUE(recorded_at("/elsewhere").empty());
}

TEST_F(HttpClientTest, IdleStreamTimesOut) {
  auto client =
      HttpClient::create({.connect_timeout = std::chrono::seconds(2), .idle_timeout = std::chrono::seconds(1)});
  ASSERT_TRUE(service().script_sse("/sse/user/me", R"({"stream":{"events":[]}})"));
  auto error = async::run_test(rt_, [&]() -> asio::awaitable<std::string> {
    auto response = co_await client->send(get("/sse/user/me"));
    if (!response) co_return "no head: " + response.error().text();
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return chunk.error().is_timeout() ? "timeout" : chunk.error().text();
      if (!*chunk) co_return "ended";
    }
  });
  EXPECT_EQ(error, "timeout");
}

}  // namespace
}  // namespace sorvane::transport
