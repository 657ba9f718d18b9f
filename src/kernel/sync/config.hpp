#pragma once
// The configuration of one feature's sync loop for one session: where the
// rows live, how to get the session's token, the loop's signals and its
// timing. Copies share the signals and the cancellation token, so a restart
// of the loop takes a copy.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/async/cancellation.hpp"
#include "kernel/async/clock.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/sync/backoff.hpp"
#include "kernel/sync/signals.hpp"

namespace sorvane::sync {

// The session user's access token, or nothing when none can be had for that
// user (signed out, session changed, owner not proved): the round then does
// nothing and counts as a success.
using AccessTokenSource = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// One statement of a round, as the statement hook hears of it.
struct SyncStep {
  enum class Kind : std::uint8_t {
    read_page,
    read_cursor,
    write_cursor,
    accept,
    accept_deletion,
    reject,
    read_row,
    server_delete,
    server_upsert,
  };
  Kind kind;
  std::string_view table;  // empty for the cursor
  std::string_view id;     // the row's, where the statement is about one
};

struct SyncDriverConfig {
  db::Pool database;
  AccessTokenSource access_token;
  std::shared_ptr<SyncSignals> signals;
  async::CancellationToken cancel;
  std::shared_ptr<async::Clock> clock;
  // Uniform 64-bit draws for the order in which a wait looks at its causes.
  std::function<std::uint64_t()> random;
  // The back-off's jitter; empty: uniform_jitter.
  Jitter jitter;
  std::uint64_t batch_limit = 200;
  std::chrono::milliseconds active_interval{30'000};
  std::chrono::milliseconds idle_interval{300'000};
  std::chrono::milliseconds change_debounce{2'000};
  std::chrono::milliseconds backoff_base{5'000};
  std::chrono::milliseconds backoff_max{300'000};
  // Awaited after each statement of a round has run; empty in the program.
  // Tests use it to act between two statements.
  std::function<boost::asio::awaitable<void>(const SyncStep&)> after_statement;
};

// The values both local-first loops use, fresh signals, the system clock
// unless `clock` is given, and the shared fast generator.
SyncDriverConfig new_sync_driver_config(db::Pool database, AccessTokenSource access_token,
                                        async::CancellationToken cancel,
                                        std::shared_ptr<async::Clock> clock = nullptr);

}  // namespace sorvane::sync
