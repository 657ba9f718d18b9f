#pragma once
// Test support: the service double, started once per test suite, and a
// runtime to drive calls against it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "kernel/async/runtime.hpp"
#include "kernel/json/text.hpp"
#include "kernel/json/value.hpp"
#include "kernel/transport/http_client.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace sorvane::transport::testing {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = test::FakeService::start();
    ASSERT_TRUE(started) << started.error();
    service_ = new test::FakeService(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    auto reset = service_->reset();
    ASSERT_TRUE(reset) << reset.error();
  }

  static test::FakeService& service() { return *service_; }

  static void script(std::string_view method, std::string_view replies) {
    auto done = service_->script(method, replies);
    ASSERT_TRUE(done) << done.error() << "\n" << replies;
  }

  // The recorded requests of a method or a path: a JSON array.
  static json::Array recorded(std::string_view method, std::size_t min_count = 0) {
    auto text = service_->requests(method, min_count);
    return requests_of(text);
  }
  static json::Array recorded_at(std::string_view path, std::size_t min_count = 0) {
    auto text = service_->requests_at(path, min_count);
    return requests_of(text);
  }

  // Whether the client holds no transfer. A transfer leaves the client
  // before its reader hears that it ended, and at once when its reader drops
  // it, so there is nothing to wait for.
  static bool drained(const HttpClient& client) { return client.in_flight() == 0; }

  async::Runtime rt_{{.workers = 2}};

 private:
  static json::Array requests_of(const std::expected<std::string, std::string>& text) {
    EXPECT_TRUE(text) << (text ? "" : text.error());
    if (!text) return {};
    auto v = json::parse(*text);
    EXPECT_TRUE(v);
    const json::Value* list = v ? v->find("requests") : nullptr;
    return list && list->is_array() ? list->as_array() : json::Array{};
  }

  inline static test::FakeService* service_ = nullptr;
};

}  // namespace sorvane::transport::testing
