// A command whose session ends while it runs, driven through the JSON-lines
// bridge and the real router: its result and its event must not reach the
// page as the next session's. The command body stands in for a feature's
// online read; everything between the page and the body is the program's.

#include "app/mod/lease_registry.hpp"
#include "app/mod/session_tokens.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "lib/bridge/json_lines.hpp"
#include "lib/router/command.hpp"
#include "lib/router/router.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane::e2e {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

constexpr std::string_view kUserA = "0b6bd7e0-0000-7000-8000-00000000000a";
constexpr std::string_view kUserB = "0b6bd7e0-0000-7000-8000-00000000000b";

// The service time of the stand-in body, on a clock the test drives.
struct ServiceClock {
  async::ManualClock* clock = nullptr;
};

// The feature's per-account context, filled at sign-in and emptied at
// sign-out: here only the signed-in user.
struct FriendContextSlot {
  async::Slot<std::string> user;
};

// Reads the user's friend list from the "service" (a sleep), then delivers
// the reply and its change event through the session's commit gate.
awaitable<std::expected<json::Value, cmd_ctx::CmdError>> friend_list_body(
    platform::Shell& app, std::shared_ptr<session::AuthSessionLeaseRegistry> registry,
    std::shared_ptr<FriendContextSlot> slot, std::shared_ptr<ServiceClock> service, std::optional<double> seconds) {
  auto lease = registry->current_lease_gate();
  std::optional<std::string> user = co_await slot->user.get();
  if (!lease || !user) {
    co_return std::unexpected(cmd_ctx::CmdError{"not_ready", "friend feature 未就绪（未登录或 Context 未注入）", {}});
  }
  co_await service->clock->sleep(std::chrono::milliseconds(static_cast<long>(seconds.value_or(1) * 1000)));
  json::Value reply = json::Object::from_members({{"user_id", json::Value(*user)}});
  bool delivered = lease->gate.run_if_current([&] { (void)app.emit_all("friend:changed", reply); });
  if (!delivered) {
    co_return std::unexpected(cmd_ctx::CmdError{"session_changed", std::string(session::kSessionSwitchedText), {}});
  }
  co_return reply;
}

class SessionThroughBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(out_), 0);
    bridge_ = std::make_unique<bridge::JsonLinesBridge>(out_[1]);
    shell_ = std::make_unique<platform::Shell>(*bridge_, runtime_.executor());
    shell_->windows().create("main", true);
    shell_->states().manage(session::AuthSessionLeaseRegistry(word_));
    shell_->states().manage(ServiceClock{&clock_});
    shell_->states().manage(FriendContextSlot{});
    slot_ = shell_->states().try_get<FriendContextSlot>();
    registry_ = shell_->states().try_get<session::AuthSessionLeaseRegistry>();
    auto set = std::make_shared<router::CommandSet>();
    set->add(router::task<"friend_list">(&friend_list_body, router::app(),
                                         router::state<session::AuthSessionLeaseRegistry>("leases"),
                                         router::state<FriendContextSlot>("slot"),
                                         router::state<ServiceClock>("clock"),
                                         router::arg<std::optional<double>>("seconds")));
    router::install_router(*shell_, set);
    bridge_->attach(*shell_);
  }

  void TearDown() override {
    runtime_.shutdown();
    shell_.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  void sign_in(std::string_view user) {
    std::uint64_t t = registry_->begin_session_transition();
    auto write = registry_->begin_identity_write(t);
    ASSERT_TRUE(write);
    ASSERT_TRUE(registry_->record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch));
    ASSERT_TRUE(registry_->publish_runtime_lease(*shell_, write->auth_epoch, user));
    std::string id(user);
    async::run_test(runtime_, [&]() -> awaitable<void> { co_await slot_->user.publish(id); });
  }

  void sign_out() {
    registry_->begin_session_transition();
    registry_->close_session_scope();
    async::run_test(runtime_, [&]() -> awaitable<void> { co_await slot_->user.clear(); });
  }

  std::vector<std::string> lines(std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
      std::string line;
      char c;
      while (::read(out_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
      got.push_back(line);
    }
    std::sort(got.begin(), got.end());
    return got;
  }

  async::Runtime runtime_{async::Runtime::Options{.workers = 2}};
  async::ManualClock clock_;
  session::AuthLifecycleWord word_;
  int out_[2] = {-1, -1};
  std::unique_ptr<bridge::JsonLinesBridge> bridge_;
  std::unique_ptr<platform::Shell> shell_;
  std::shared_ptr<session::AuthSessionLeaseRegistry> registry_;
  std::shared_ptr<FriendContextSlot> slot_;
};

TEST_F(SessionThroughBridge, AResultOfAnEndedSessionNeverReachesTheNextOne) {
  sign_in(kUserA);
  bridge_->handle_line(R"({"id":1,"cmd":"friend_list","args":{"seconds":1}})");
  bridge_->handle_line(R"({"id":2,"cmd":"friend_list","args":{"seconds":5}})");
  async::run_test(runtime_, [&]() -> awaitable<void> { co_await clock_.wait_for_sleepers(2); });

  // The quick one finishes inside A's session: its reply and event go out.
  clock_.advance(1s);
  const std::string a = std::string(kUserA);
  EXPECT_EQ(lines(2), (std::vector<std::string>{
                          R"({"event":"friend:changed","window":null,"payload":{"user_id":")" + a + R"("}})",
                          R"({"id":1,"ok":{"user_id":")" + a + R"("}})"}));

  // A signs out and B signs in while the slow one still waits on the service.
  sign_out();
  sign_in(kUserB);
  clock_.advance(4s);
  EXPECT_EQ(lines(1), std::vector<std::string>{
                          R"({"id":2,"err":{"code":"session_changed","message":"认证 session 已切换","reason":null}})"});

  // A command started in B's session is B's.
  bridge_->handle_line(R"({"id":3,"cmd":"friend_list","args":{"seconds":1}})");
  async::run_test(runtime_, [&]() -> awaitable<void> { co_await clock_.wait_for_sleepers(1); });
  clock_.advance(1s);
  const std::string b = std::string(kUserB);
  EXPECT_EQ(lines(2), (std::vector<std::string>{
                          R"({"event":"friend:changed","window":null,"payload":{"user_id":")" + b + R"("}})",
                          R"({"id":3,"ok":{"user_id":")" + b + R"("}})"}));
}

TEST_F(SessionThroughBridge, SignedOutCommandsAreNotReady) {
  bridge_->handle_line(R"({"id":1,"cmd":"friend_list","args":{}})");
  EXPECT_EQ(lines(1), std::vector<std::string>{
                          R"({"id":1,"err":{"code":"not_ready","message":"friend feature 未就绪（未登录或 Context 未注入）","reason":null}})"});
  bridge_->handle_line(R"({"id":2,"cmd":"friend_list","args":{"seconds":"soon"}})");
  EXPECT_EQ(lines(1), std::vector<std::string>{
                          R"({"id":2,"err":"invalid args `seconds` for command `friend_list`: invalid type: string \"soon\", expected f64"})"});
}

}  // namespace
}  // namespace sorvane::e2e
