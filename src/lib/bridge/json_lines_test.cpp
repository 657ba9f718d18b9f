#include "lib/bridge/json_lines.hpp"

#include "kernel/async/runtime.hpp"
#include "kernel/json/text.hpp"
#include "platform/shell/async_answer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace sorvane::bridge {
namespace {

// A bridge whose output goes to a pipe, with a shell that knows one task
// command, "echo", answering with its arguments after `delay`.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<JsonLinesBridge>(out_[1], JsonLinesBridge::Options{.max_line_bytes = 64});
    shell_ = std::make_unique<platform::Shell>(*bridge_, runtime_.executor());
    shell_->windows().create("main", true);
    shell_->set_router([this](platform::Invocation&& inv) {
      if (inv.command == "spread") {
        // A reply written with line breaks and spaces between its tokens.
        inv.reply.resolve("{\n  \"b\": [1, 2],\r\n  \"a\": \"x y\"\n}");
        return true;
      }
      if (inv.command != "echo") return false;
      platform::spawn_answer(shell_->executor(), inv.command, inv.reply,
                             [payload = std::move(inv.payload)]() -> boost::asio::awaitable<platform::Answer> {
                               if (auto* bytes = std::get_if<platform::BytesPayload>(&payload)) {
                                 co_return platform::Answer{false, {}, json::Value("bytes:" + bytes->bytes)};
                               }
                               co_return platform::Answer{true, json::to_text(json::Value(std::get<json::Object>(payload))), {}};
                             });
      return true;
    });
    bridge_->attach(*shell_);
  }

  void TearDown() override {
    shell_.reset();
    runtime_.shutdown();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  // Everything written so far, once `n` lines have arrived, sorted.
  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      char c;
      std::string line;
      while (::read(out_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
      got.push_back(line);
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  async::Runtime runtime_{async::Runtime::Options{.workers = 2}};
  int out_[2] = {-1, -1};
  std::unique_ptr<JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
};

TEST_F(BridgeTest, AnswersAndProblemLines) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"a":[1,2]}})", R"({"id":1,"ok":{"a":[1,2]}})"},
      {R"({"id":"x","cmd":"echo"})", R"({"id":"x","ok":{}})"},
      // Ids come back as they were written, whatever their form.
      {R"({"id":123456789012345678901234567890,"cmd":"echo"})", R"({"id":123456789012345678901234567890,"ok":{}})"},
      {R"({"id": 1.50e0 ,"cmd":"echo"})", R"({"id":1.50e0,"ok":{}})"},
      {R"({"id":"\u00e9","cmd":"echo"})", R"({"id":"\u00e9","ok":{}})"},
      {R"({"id":[1, {"b":2,"a":1}],"cmd":"echo"})", R"({"id":[1, {"b":2,"a":1}],"ok":{}})"},
      {R"({"id":1,"id":-0,"cmd":"echo"})", R"({"id":-0,"ok":{}})"},
      {R"({"id":7,"cmd":"spread"})", R"({"id":7,"ok":{"b":[1,2],"a":"x y"}})"},
      {R"({"id":2,"cmd":"echo","bytes":"raw"})", R"({"id":2,"err":"bytes:raw"})"},
      {R"({"id":3,"cmd":"room_my","args":{}})", R"({"id":3,"err":"Command room_my not found"})"},
      {R"({"id":4,"cmd":"","args":{}})", R"({"id":4,"err":"Command  not found"})"},
      {R"({"id":5})", R"({"id":5,"err":"missing field \"cmd\""})"},
      {R"({"cmd":"echo"})", R"({"id":null,"err":"missing field \"id\""})"},
      {R"({"id":6,"cmd":7})", R"({"id":6,"err":"field \"cmd\" must be a string"})"},
      {R"({"id":7,"cmd":"echo","args":[]})", R"({"id":7,"err":"field \"args\" must be an object"})"},
      {R"({"id":8,"cmd":"echo","window":1})", R"({"id":8,"err":"field \"window\" must be a string"})"},
      {R"([1])", R"({"id":null,"err":"malformed line: expected a JSON object"})"},
      {R"({"id":9,)", R"({"id":null,"err":"malformed line: EOF while parsing a value at line 1 column 8"})"},
      {"{\"id\":1,\"cmd\":\"\xff\"}", R"({"id":null,"err":"malformed line: invalid unicode code point at line 1 column 17"})"},
  };
  for (const auto& c : cases) {
    bridge_->handle_line(c.input);
    EXPECT_EQ(lines(1), std::vector<std::string>{c.output}) << c.input;
  }
}

TEST_F(BridgeTest, EventsNameTheirWindow) {
  ASSERT_TRUE(shell_->emit_to("main", "auth:logged_in",
                              json::Value(json::Object::from_members({{"user_id", json::Value("u")}}))));
  ASSERT_TRUE(shell_->emit_all("prefs:changed", json::Value()));
  // A payload given as text keeps its key order, written on one line.
  ASSERT_TRUE(shell_->emit_text_all("deeplink:action", "{\"kind\": \"friend\",\n \"code\":\r\n\t[\"x\", \"a b\"]\n}"));
  EXPECT_EQ(shell_->emit_text_all("deeplink:action", "{").error(),
            "event payload is not JSON: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(lines(3), (std::vector<std::string>{
                          R"({"event":"auth:logged_in","window":"main","payload":{"user_id":"u"}})",
                          R"({"event":"deeplink:action","window":null,"payload":{"kind":"friend","code":["x","a b"]}})",
                          R"({"event":"prefs:changed","window":null,"payload":null})"}));
}

TEST_F(BridgeTest, AnswersLeaveWhileTheInputStaysOpen) {
  // An answer held while its chunk of input is read goes out when the chunk
  // is done, and a task's later answer goes out by itself: neither waits for
  // more input.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::thread reader([&] { bridge_->run(in[0], std::chrono::seconds(30)); });
  auto answer_to = [&](std::string line) {
    line += "\n";
    EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    pollfd ready{out_[0], POLLIN, 0};
    return ::poll(&ready, 1, 30'000) == 1 ? lines(1) : std::vector<std::string>{"nothing written"};
  };
  EXPECT_EQ(answer_to(R"({"id":1,"cmd":"spread"})"), std::vector<std::string>{R"({"id":1,"ok":{"b":[1,2],"a":"x y"}})"});
  EXPECT_EQ(answer_to(R"({"id":2,"cmd":"echo"})"), std::vector<std::string>{R"({"id":2,"ok":{}})"});
  ::close(in[1]);
  reader.join();
  ::close(in[0]);
}

TEST_F(BridgeTest, OverlongLinesAreRefusedAndReadingGoesOn) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::string input = std::string(100, ' ') + "\n" + R"({"id":1,"cmd":"echo"})" + "\n" + R"({"id":2,"cmd":"echo"})";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  EXPECT_EQ(bridge_->run(in[0], std::chrono::seconds(30)), 0u);
  ::close(in[0]);
  EXPECT_EQ(lines(3), (std::vector<std::string>{R"({"id":1,"ok":{}})", R"({"id":2,"ok":{}})",
                                                R"({"id":null,"err":"line exceeds 64 bytes"})"}));
}

}  // namespace
}  // namespace sorvane::bridge
