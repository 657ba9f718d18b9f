#pragma once
// The start-up sign-in: a session stored by an earlier run is asked about
// once the process is up. A valid one is announced with "auth:logged_in"
// exactly as an interactive sign-in is; no session, or one the service no
// longer accepts, leaves the pages on the login page; an unreachable service
// is asked again after a growing delay, for as long as it takes. Also the
// task that a sign-out announcement starts.

#include "kernel/async/clock.hpp"
#include "kernel/async/oneshot.hpp"
#include "kernel/token/token_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace sorvane::platform {
class Shell;
}
namespace sorvane::token {
class TokenSession;
}

namespace sorvane::startup {

inline constexpr std::string_view kLogTarget = "sorvane_client_lib::app::startup";

// Why asking for the signed-in user failed: the token source's own error,
// or the service's error code ("unauthenticated", "unavailable", ...).
struct FetchUserError {
  std::variant<token::TokenError, std::string> cause;
};
using FetchCurrentUser = std::function<boost::asio::awaitable<std::expected<std::string, FetchUserError>>()>;

enum class Verdict : std::uint8_t { signed_in, retry, stop };
struct Classified {
  Verdict verdict = Verdict::stop;
  std::string user_id;  // when signed in
  bool operator==(const Classified&) const = default;
};
Classified classify_auto_login_outcome(const std::expected<std::string, FetchUserError>& attempt);

// 5 s growing to 60 s; each delay is the current one plus a jitter below a
// quarter of it.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5000};
  static constexpr std::chrono::milliseconds kLargest{60000};
  // `draw` gives uniform 64-bit numbers.
  std::chrono::milliseconds next(const std::function<std::uint64_t()>& draw);

 private:
  std::chrono::milliseconds current_ = kFirst;
};

struct AutoLogin {
  platform::Shell* app = nullptr;
  std::shared_ptr<token::TokenSession> tokens;
  FetchCurrentUser fetch_current_user;
  std::shared_ptr<async::Clock> clock;
  std::function<std::uint64_t()> random;
};

// When a start signal is given the task waits for it first; a signal whose
// sender goes away unfired ends the task without an attempt.
boost::asio::awaitable<void> startup_auto_login(AutoLogin deps,
                                                std::optional<async::OneshotReceiver<std::monostate>> start_signal);

// The teardown for the sign-out's epoch, then, for a forced sign-out, the
// main window.
using LogoutTeardownEvent = std::function<boost::asio::awaitable<void>(platform::Shell& app, std::uint64_t auth_epoch)>;
boost::asio::awaitable<void> run_logout_task(platform::Shell& app, std::uint64_t auth_epoch, bool forced,
                                             LogoutTeardownEvent teardown);

}  // namespace sorvane::startup
