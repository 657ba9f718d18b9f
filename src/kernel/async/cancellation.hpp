#pragma once
// Cooperative cancellation. A token is a shared handle: copies address the
// same token. Cancelling a token cancels every child made from it (and their
// children); cancelling a child leaves its parent alone. Cancellation is
// sticky and may come from any thread.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace sorvane::async {

namespace detail {
struct TokenState;
}

class CancellationToken {
 public:
  // A fresh, uncancelled root token.
  CancellationToken();

  // A new token cancelled together with this one (already cancelled if this
  // one is).
  CancellationToken child() const;

  void cancel() const;

  // Never waits.
  bool is_cancelled() const noexcept;

  // Completes once the token is cancelled (at once if it already is).
  // The wait itself can be aborted.
  boost::asio::awaitable<void> cancelled() const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
    return a.state_ == b.state_;
  }

 private:
  explicit CancellationToken(std::shared_ptr<detail::TokenState> state);
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace sorvane::async
