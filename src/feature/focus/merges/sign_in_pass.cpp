#include "feature/focus/merges/sign_in_pass.hpp"

#include "feature/focus/commands/session_jobs.hpp"
#include "feature/focus/merges/reconcile.hpp"
#include "feature/user/app_groups/storage.hpp"
#include "kernel/logging/log.hpp"
#include "platform/shell/shell.hpp"

namespace sorvane::focus::merges {

using boost::asio::awaitable;
using Groups = std::expected<std::vector<AppIdentityGroup>, std::string>;

namespace {

constexpr std::string_view kTarget = "sorvane_client_lib::feature::focus::merges";

user::AppIdentityGroups to_user(std::vector<AppIdentityGroup> groups) {
  user::AppIdentityGroups out;
  out.reserve(groups.size());
  for (auto& g : groups)
    out.push_back({std::move(g.group_id), std::move(g.name), std::move(g.primary_bundle_id), std::move(g.member_bundle_ids)});
  return out;
}

std::vector<AppIdentityGroup> from_user(user::AppIdentityGroups groups) {
  std::vector<AppIdentityGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups)
    out.push_back({std::move(g.group_id), std::move(g.name), std::move(g.primary_bundle_id), std::move(g.member_bundle_ids)});
  return out;
}

async::Mutex& groups_write_lock() {
  static async::Mutex lock;
  return lock;
}

}  // namespace

awaitable<async::MutexGuard> UserAppGroups::write_lock() { co_return co_await groups_write_lock().lock(); }

awaitable<Groups> UserAppGroups::load() {
  if (!session_.db) co_return std::unexpected(std::string("no account database"));
  auto rows = co_await session_.db->run([](db::Connection& c) { return user::rows::load_local_app_groups(c); });
  if (!rows) co_return std::unexpected(rows.error().to_string());
  co_return from_user(std::move(*rows));
}

awaitable<Groups> UserAppGroups::save(std::vector<AppIdentityGroup> groups) {
  if (!session_.db) co_return std::unexpected(std::string("no account database"));
  auto stored = co_await session_.db->write([list = to_user(std::move(groups))](db::Connection& c) mutable {
    return user::rows::save_local_app_groups(c, std::move(list));
  });
  if (!stored) co_return std::unexpected(stored.error().to_string());
  co_return from_user(std::move(*stored));
}

void UserAppGroups::publish(std::vector<AppIdentityGroup> groups) {
  if (!session_.cache) return;
  (void)session_.gate.run_if_current([&] { session_.cache->cache_app_groups(to_user(std::move(groups))); });
}

std::vector<AppIdentityGroup> UserAppGroups::sanitize(std::vector<AppIdentityGroup> groups) {
  return from_user(user::sanitize_app_identity_groups(to_user(std::move(groups))));
}

bool UserAppGroups::apply_merges(std::vector<AppIdentityGroup>& groups, const std::vector<MergeTriple>& triples) {
  std::vector<user::AppGroupMerge> merges;
  merges.reserve(triples.size());
  for (const auto& t : triples) merges.push_back({t.source, t.target, t.name});
  auto list = to_user(std::move(groups));
  const bool changed = user::apply_merges_to_app_groups(list, merges);
  groups = from_user(std::move(list));
  return changed;
}

std::optional<async::TaskHandle> start_sign_in_merge_pass(platform::Shell& app) {
  auto source = commands::bind_assembly_focus_slot(app);
  auto users = app.states().try_get<user::UserContextSlot>();
  if (!source || !users) return std::nullopt;
  return async::spawn(app.executor(), "focus.fold_v1_imported_apps",
                      [source, users]() -> awaitable<void> {
                        std::optional<user::UserContext> session;
                        {
                          auto guard = co_await user::acquire_user_cmd_ctx(*users);
                          if (!guard) {
                            SLOG_WARN(kTarget, "app merge reconcile skipped: no user context");
                            co_return;
                          }
                          session = **guard;
                        }
                        co_await fold_v1_imported_apps(source, std::make_shared<UserAppGroups>(std::move(*session)));
                      });
}

}  // namespace sorvane::focus::merges
