#pragma once
// What the loading, the refresh, the reconcile and the sync of one signed-in
// session work with.

#include <memory>
#include <string_view>

#include "feature/user/preferences/cache.hpp"
#include "feature/user/preferences/mirror.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/transport/transport.hpp"

namespace sorvane::user {

inline constexpr std::string_view kAssemblyLogTarget = "app::assembly::post_login";
inline constexpr std::string_view kUserLogTarget = "sorvane_client_lib::feature::user";
inline constexpr std::string_view kSessionChangedText = "session changed";

struct PreferencesSession {
  db::Pool pool;  // the account's "data.db"
  std::shared_ptr<PreferencesCache> cache;
  std::shared_ptr<const transport::HttpAuthTransport> transport;
  SessionCommitGate gate;
  std::shared_ptr<HiddenIntervalMirror> mirror = sql_hidden_interval_mirror();
};

}  // namespace sorvane::user
