#include "kernel/sync/config.hpp"

#include "kernel/async/fast_random.hpp"

namespace sorvane::sync {

SyncDriverConfig new_sync_driver_config(db::Pool database, AccessTokenSource access_token,
                                        async::CancellationToken cancel, std::shared_ptr<async::Clock> clock) {
  if (!clock) clock = std::make_shared<async::SystemClock>();
  return SyncDriverConfig{
      .database = std::move(database),
      .access_token = std::move(access_token),
      .signals = new_sync_signals(),
      .cancel = std::move(cancel),
      .clock = std::move(clock),
      .random = [] { return async::fast_random(); },
      .jitter = {},
  };
}

}  // namespace sorvane::sync
