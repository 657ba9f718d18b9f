#pragma once
// The app identity groups' singleton row.

#include <cstdint>
#include <optional>

#include "feature/user/app_groups/groups.hpp"
#include "feature/user/local_store/rows.hpp"

namespace sorvane::user::rows {

struct StoredAppGroups {
  AppIdentityGroups groups;  // as read, no rule applied
  bool local_dirty = false;
  std::int64_t revision = 0;
};

// None without a row; a text that does not read fails with "corrupt local
// app identity groups: " and the reader's message.
db::Result<std::optional<StoredAppGroups>> load_local_app_groups_row(db::Connection& c);
// The groups alone, empty without a row.
db::Result<AppIdentityGroups> load_local_app_groups(db::Connection& c);
db::Result<std::optional<JsonRow>> load_app_groups_text_row(db::Connection& c);
// Sanitises, stores dirty with the revision raised, and gives what it stored.
db::Result<AppIdentityGroups> save_local_app_groups(db::Connection& c, AppIdentityGroups groups);
// The service's groups (already sanitised), only into a clean (or missing) row.
db::Result<std::int64_t> store_server_app_groups(db::Connection& c, const AppIdentityGroups& groups);
// After a push: clean, only while the row is still at `revision`.
db::Result<std::int64_t> mark_app_groups_pushed(db::Connection& c, const AppIdentityGroups& groups,
                                                std::int64_t revision);

}  // namespace sorvane::user::rows
