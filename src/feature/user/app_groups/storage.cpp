#include "feature/user/app_groups/storage.hpp"

#include "feature/user/local_store/db.hpp"

namespace sorvane::user::rows {

namespace {

constexpr std::string_view kSelect =
    "SELECT groups_json, local_dirty, revision FROM local_app_identity_groups WHERE singleton=1";
constexpr std::string_view kSaveLocal =
    "INSERT INTO local_app_identity_groups (singleton,groups_json,local_dirty,revision) VALUES(1,?1,1,1) "
    "ON CONFLICT(singleton) DO UPDATE SET groups_json=?1,local_dirty=1,revision=revision+1";
constexpr std::string_view kStoreServer =
    "INSERT INTO local_app_identity_groups (singleton,groups_json,local_dirty,revision) VALUES(1,?1,0,1) "
    "ON CONFLICT(singleton) DO UPDATE SET groups_json=?1,revision=revision+1 WHERE local_dirty=0";
constexpr std::string_view kPushed =
    "UPDATE local_app_identity_groups SET groups_json=?1,local_dirty=0 WHERE singleton=1 AND revision=?2";

}  // namespace

db::Result<std::optional<JsonRow>> load_app_groups_text_row(db::Connection& c) { return load_json_row(c, kSelect); }

db::Result<std::optional<StoredAppGroups>> load_local_app_groups_row(db::Connection& c) {
  auto row = SORVANE_TRY(load_app_groups_text_row(c));
  if (!row) return std::nullopt;
  auto groups = read_groups_json(row->text);
  if (!groups) {
    return std::unexpected(invalid_data_error("corrupt local app identity groups: " + groups.error().text()));
  }
  return StoredAppGroups{std::move(*groups), row->local_dirty, row->revision};
}

db::Result<AppIdentityGroups> load_local_app_groups(db::Connection& c) {
  auto row = SORVANE_TRY(load_local_app_groups_row(c));
  return row ? std::move(row->groups) : AppIdentityGroups{};
}

db::Result<AppIdentityGroups> save_local_app_groups(db::Connection& c, AppIdentityGroups groups) {
  AppIdentityGroups clean = sanitize_app_identity_groups(std::move(groups));
  SORVANE_TRY(c.exec(kSaveLocal, groups_to_json(clean)));
  return clean;
}

db::Result<std::int64_t> store_server_app_groups(db::Connection& c, const AppIdentityGroups& groups) {
  return c.exec(kStoreServer, groups_to_json(groups));
}

db::Result<std::int64_t> mark_app_groups_pushed(db::Connection& c, const AppIdentityGroups& groups,
                                                std::int64_t revision) {
  return c.exec(kPushed, groups_to_json(groups), revision);
}

}  // namespace sorvane::user::rows
