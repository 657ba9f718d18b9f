#pragma once
// The sign-out counterpart of commit_session_tokens: under the same locks,
// in the same order (commit_lock, the assembly guard, session_write_lock),
// it has the signed-in runtime torn down, raises the auth epoch, clears the
// vault's pair and the pair in memory.
//
//   auto g = session->refresh_token_with_generation().generation;
//   ... tell the service, without any lock ...
//   auto ended = co_await token::end_session(session, g);
//   if (!ended) ...                 // SessionChanged or Lifecycle: nothing changed
//   announce ended->auth_epoch; report ended->vault_failure, if any
//
// The generation is compared after each wait that can let another
// transition in; a sign-in, another sign-out or a discarded session in
// between leaves the tokens untouched (SessionChanged). A vault that cannot
// be written does not stop the sign-out: the pair is cleared in memory, and
// the vault keeps the clear pending for its next write or its close.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/token/token_session.hpp"

namespace sorvane::token {

struct EndedSession {
  std::uint64_t auth_epoch = 0;
  std::optional<vault::VaultStoreError> vault_failure;
};

boost::asio::awaitable<std::expected<EndedSession, TokenError>> end_session(std::shared_ptr<TokenSession> session,
                                                                            std::uint64_t expected_generation);

}  // namespace sorvane::token
