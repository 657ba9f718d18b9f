#pragma once
// The user feature's preferences cache as the assembly's account
// preferences, for one session's database: what the focus pipeline reads of
// it (the whitelist, the application settings) comes from the cache the
// user feature's steps fill and its commands change.

#include <memory>

#include "app/assembly/preferences.hpp"
#include "feature/user/preferences/cache.hpp"
#include "kernel/db/pool.hpp"

namespace sorvane::assembly {

std::shared_ptr<AccountPreferencesCache> user_account_preferences(std::shared_ptr<user::PreferencesCache> cache,
                                                                  db::Pool pool);

}  // namespace sorvane::assembly
