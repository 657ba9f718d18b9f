#pragma once
// The notification feature's per-account context: what its commands call
// the service with, and what the user stream is bound to (the session's
// user, its key, its commit gate and its cancellation).

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/mod/lease_registry.hpp"
#include "kernel/async/cancellation.hpp"
#include "kernel/async/slot.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"

namespace sorvane::transport {
class HttpAuthTransport;
}
namespace sorvane::token {
class TokenSession;
}

namespace sorvane::notification {

struct UserStreamEnv;

// The session's access tokens.
class NotifTokenSource {
 public:
  virtual ~NotifTokenSource() = default;
  // A valid access token, or the failure's text for the pages.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> access_token() = 0;
  // After the service refused `rejected`: renews unless someone already
  // did; whether a fresh token is there now.
  virtual boost::asio::awaitable<bool> refresh_rejected(std::string rejected) = 0;
};

// Over the process's token session.
std::shared_ptr<NotifTokenSource> token_session_source(std::shared_ptr<token::TokenSession> tokens);

// Identifies one sign-in: the auth epoch and the lease.
using SessionKey = std::array<std::uint64_t, 2>;

struct NotifCmdContextGeneric {
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  std::shared_ptr<NotifTokenSource> tokens;
  std::string session_user_id;
  SessionKey session_key{};
  session::SessionCommitGate gate;
  async::CancellationToken cancel;
  // What the user stream of this session is built with.
  std::shared_ptr<const UserStreamEnv> stream_env;
};

struct NotifCmdContextSlot : async::Slot<NotifCmdContextGeneric> {};

inline constexpr std::string_view kNotReadyMessage = "notification feature 未就绪（未登录或 NotifState 未注入）";

cmd_ctx::CmdError notif_cmd_error_not_ready();

using NotifContextGuard = async::SlotReadGuard<NotifCmdContextGeneric>;

// The read lock with a context in it, or "not_ready".
boost::asio::awaitable<std::expected<NotifContextGuard, cmd_ctx::CmdError>> lock_notif_context(
    const NotifCmdContextSlot& slot);

}  // namespace sorvane::notification
