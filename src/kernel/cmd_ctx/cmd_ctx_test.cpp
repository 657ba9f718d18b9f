#include "kernel/cmd_ctx/cmd_ctx.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"

namespace sorvane::cmd_ctx {
namespace {

namespace asio = boost::asio;
using transport::RpcErrorCode;
using transport::TransportError;

TEST(CmdError, Builders) {
  struct Case {
    CmdError built;
    CmdError expected;
  } cases[] = {
      {cmd_error_internal("出错了"), {"internal", "出错了", std::nullopt}},
      {cmd_error_internal(""), {"internal", "", std::nullopt}},
      {cmd_error_invalid_argument(std::string("a\0b", 3)), {"invalid_argument", std::string("a\0b", 3), std::nullopt}},
      {cmd_error_not_found("no such note"), {"not_found", "no such note", std::nullopt}},
      {cmd_error_with_reason("db_error", "", "m"), {"db_error", "m", ""}},
      {cmd_error_with_reason("conflict", "stale_revision", "m"), {"conflict", "m", "stale_revision"}},
      {cmd_error_not_ready("calendar"),
       {"not_ready", "calendar feature 未就绪（未登录或 Context 未注入）", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.expected.message;
}

TEST(CmdError, FailureValuesAsJson) {
  EXPECT_EQ(json::to_text(to_value(CmdError{"not_ready", "m", std::nullopt})),
            R"({"code":"not_ready","message":"m","reason":null})");
  EXPECT_EQ(json::to_text(to_value(CmdError{"invalid_argument", "bad", "too_long"})),
            R"({"code":"invalid_argument","message":"bad","reason":"too_long"})");
  EXPECT_EQ(json::to_text(to_value(CmdError{"", "", std::nullopt})), R"({"code":"","message":"","reason":null})");
  EXPECT_EQ(json::to_text(to_value(CodeMessageError{"c", "m"})), R"({"code":"c","message":"m"})");
}

TEST(CmdError, FromTransportErrors) {
  struct Case {
    TransportError error;
    CmdError expected;
  } cases[] = {
      {TransportError{TransportError::Rpc{RpcErrorCode::PermissionDenied, "blocked_by_user", "不允许"}},
       {"permission_denied", "不允许", "blocked_by_user"}},
      {TransportError{TransportError::Rpc{RpcErrorCode::PermissionDenied, std::nullopt, "不允许"}},
       {"permission_denied", "不允许", std::nullopt}},
      {TransportError{TransportError::Rpc{RpcErrorCode::Unknown, std::nullopt, "x"}}, {"unknown", "x", std::nullopt}},
      {TransportError{TransportError::Rpc{RpcErrorCode::Unauthenticated, "account_suspended",
                                          R"({"ends_at_ms":null,"user_message":null})"}},
       {"unauthenticated", R"({"ends_at_ms":null,"user_message":null})", "account_suspended"}},
      {TransportError{TransportError::Network{"operation timed out"}},
       {"unavailable", "网络/IO：operation timed out", "network"}},
      {TransportError{TransportError::Codec{"response violates bounded read contract"}},
       {"internal", "编解码：response violates bounded read contract", "codec"}},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_error_into_cmd_error(c.error), c.expected) << c.expected.message;
}

CmdContextGeneric context_for(std::string user) {
  CmdContextGeneric ctx;
  ctx.user_id = std::move(user);
  ctx.session_generation = 3;
  return ctx;
}

TEST(CmdContext, EmptySlotIsNotReadyForEveryFeature) {
  async::Runtime rt({.workers = 2});
  CmdContextSlot slot;
  for (std::string_view feature :
       {"campaign", "community", "feedback", "friend", "pixelart", "referral", "safety", "social"}) {
    auto r = async::run_test(rt, [&]() { return acquire_cmd_ctx(slot, feature); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), cmd_error_not_ready(feature));
    EXPECT_EQ(r.error().message, std::string(feature) + " feature 未就绪（未登录或 Context 未注入）");
  }
  async::run_test(rt, [&]() { return slot.publish(context_for("u1")); });
  auto user = async::run_test(rt, [&]() -> asio::awaitable<std::string> {
    auto ctx = co_await acquire_cmd_ctx(slot, "friend");
    co_return ctx ? (*ctx)->user_id : std::string("none");
  });
  EXPECT_EQ(user, "u1");
}

// One worker runs everything in posting order, so "let the others run" is a
// couple of hops through the queue.
asio::awaitable<void> let_others_run() {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 8; ++i) co_await asio::post(ex, asio::use_awaitable);
}

TEST(CmdContext, TeardownWaitsForHeldGuardsAndLateCommandsQueueBehindIt) {
  async::Runtime rt({.workers = 1});
  CmdContextSlot slot;
  async::run_test(rt, [&]() { return slot.publish(context_for("u1")); });
  async::run_test(rt, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto held = co_await acquire_cmd_ctx(slot, "social");
    EXPECT_TRUE(held);

    auto teardown = async::spawn(ex, "teardown", [&]() { return slot.clear(); });
    co_await let_others_run();
    EXPECT_FALSE(teardown.is_finished());  // the guard is still out

    auto late = async::spawn(ex, "late command", [&]() -> asio::awaitable<std::string> {
      auto ctx = co_await acquire_cmd_ctx(slot, "social");
      co_return ctx ? (*ctx)->user_id : ctx.error().code;
    });
    co_await let_others_run();
    EXPECT_FALSE(late.is_finished());   // behind the waiting writer
    EXPECT_EQ((*held)->user_id, "u1");  // the context stays whole meanwhile

    held->release();
    EXPECT_TRUE(co_await teardown.join());
    auto late_result = co_await late.join();
    EXPECT_EQ(late_result.value_or("aborted"), "not_ready");
  });
}

}  // namespace
}  // namespace sorvane::cmd_ctx
