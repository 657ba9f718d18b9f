#include "feature/user/local_store/reconcile.hpp"

#include <algorithm>

#include "feature/user/local_store/db.hpp"
#include "feature/user/local_store/rows.hpp"
#include "kernel/db/transaction.hpp"
#include "kernel/text/ascii_case.hpp"
#include "kernel/transport/unary_call.hpp"

namespace sorvane::user {

namespace {

using Step = std::expected<bool, std::string>;

std::unexpected<std::string> db_failure(const db::Error& e) { return std::unexpected(db_error_text(e)); }
std::unexpected<std::string> session_changed() { return std::unexpected(std::string(kSessionChangedText)); }

// The record into the row (which keeps its flag), then the cache.
Awaitable<Step> store_keeping_flag(PreferencesSession s, UserPreferences current) {
  auto written = co_await on_db(s.pool, [&current](db::Connection& c) -> db::Result<void> {
    const bool dirty = SORVANE_TRY(rows::read_user_preferences_dirty(c));
    SORVANE_TRY(rows::upsert_local_user_preferences(c, current, dirty));
    return {};
  });
  if (!written) co_return db_failure(written.error());
  if (!co_await s.cache->cache_user_preferences(std::move(current), s.gate)) co_return session_changed();
  co_return true;
}

}  // namespace

Awaitable<std::expected<bool, transport::TransportError>> update_account_preferences(
    std::shared_ptr<const transport::HttpAuthTransport> transport, std::string access_token, bool value) {
  v1::UpdateAccountPreferencesRequest request;
  request.receive_room_interactions = value;
  auto reply = co_await transport::unary_call<v1::UserService::UpdateAccountPreferences>(std::move(transport), request,
                                                                                          access_token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->preferences ? reply->preferences->receive_room_interactions : value;
}

Awaitable<Step> reconcile_room_interactions(PreferencesSession s, UserPreferences snapshot) {
  if (s.cache->room_interactions_changed()) {
    const bool value = (co_await s.cache->cached_user_preferences()).receive_room_interactions;
    auto done = co_await on_db(s.pool, [value](db::Connection& c) {
      return db::in_transaction(c, db::TxMode::immediate, [value](db::Connection& tx) -> db::Result<void> {
        SORVANE_TRY(rows::update_room_interactions(tx, value));
        SORVANE_TRY(rows::mark_room_interactions_reconciled(tx));
        return {};
      });
    });
    if (!done) co_return db_failure(done.error());
    co_return false;
  }
  auto reconciled = co_await on_db(s.pool, [](db::Connection& c) { return rows::room_interactions_reconciled(c); });
  if (!reconciled) co_return db_failure(reconciled.error());
  if (*reconciled) co_return false;
  if (!snapshot.receive_room_interactions) {
    auto dirty = co_await on_db(s.pool, [](db::Connection& c) { return rows::read_user_preferences_dirty(c); });
    if (!dirty) co_return db_failure(dirty.error());
    if (*dirty) co_return true;  // marked once the service has the "off"
  }
  auto marked = co_await on_db(s.pool, [](db::Connection& c) { return rows::mark_room_interactions_reconciled(c); });
  if (!marked) co_return db_failure(marked.error());
  co_return false;
}

Awaitable<Step> focus_app_backfill_needed(PreferencesSession s) {
  auto done = co_await on_db(s.pool, [](db::Connection& c) { return rows::focus_app_backfill_done(c); });
  if (!done) co_return db_failure(done.error());
  if (*done) co_return false;
  auto local = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_user_preferences(c); });
  if (!local) co_return db_failure(local.error());
  const bool filled = (*local && !(*local)->focus_app_whitelist.empty()) ||
                      !(co_await s.cache->cached_user_preferences()).focus_app_whitelist.empty();
  if (!filled) co_return true;
  auto marked = co_await on_db(s.pool, [](db::Connection& c) { return rows::mark_focus_app_backfill_done(c); });
  if (!marked) co_return db_failure(marked.error());
  co_return false;
}

Awaitable<std::expected<AccountValues, std::string>> fetch_account_preferences(
    std::shared_ptr<const transport::HttpAuthTransport> transport, std::string access_token, bool include_stored) {
  v1::GetAccountPreferencesRequest request;
  request.include_stored_focus_app_whitelist = include_stored;
  auto reply = co_await transport::unary_call<v1::UserService::GetAccountPreferences>(std::move(transport), request,
                                                                                       access_token);
  if (!reply) co_return std::unexpected(reply.error().text());
  if (!reply->preferences || reply->preferences->focus_app_limit == 0) {
    co_return std::unexpected(std::string("empty account preferences response"));
  }
  AccountValues out;
  out.limit = clamp_focus_app_limit(reply->preferences->focus_app_limit);
  out.room = reply->preferences->receive_room_interactions;
  if (reply->stored_focus_app_whitelist) out.stored = std::move(reply->stored_focus_app_whitelist->bundle_ids);
  co_return out;
}

Awaitable<Step> apply_account_preferences(PreferencesSession s, std::uint32_t limit, std::optional<bool> room) {
  if (!s.gate.is_current()) co_return session_changed();
  UserPreferences current = co_await s.cache->cached_user_preferences();
  if (current.focus_app_limit == limit && (!room || current.receive_room_interactions == *room)) co_return false;
  current.focus_app_limit = limit;
  if (room) current.receive_room_interactions = *room;
  co_return co_await store_keeping_flag(s, std::move(current));
}

Awaitable<Step> backfill_focus_app_whitelist(PreferencesSession s, std::vector<std::string> stored) {
  UserPreferences current = co_await s.cache->cached_user_preferences();
  auto local = co_await on_db(s.pool, [](db::Connection& c) { return rows::load_local_user_preferences(c); });
  if (!local) co_return db_failure(local.error());
  const bool local_empty = !*local || (*local)->focus_app_whitelist.empty();
  std::vector<std::string> candidates;
  for (const std::string& entry : stored) {
    if (candidates.size() >= current.focus_app_limit) break;
    if (entry.empty()) continue;
    std::string lowered = text::ascii_lowercase(entry);
    if (std::find(candidates.begin(), candidates.end(), lowered) != candidates.end()) continue;
    candidates.push_back(std::move(lowered));
  }
  auto mark = [&s]() -> Awaitable<Step> {
    auto marked = co_await on_db(s.pool, [](db::Connection& c) { return rows::mark_focus_app_backfill_done(c); });
    if (!marked) co_return db_failure(marked.error());
    co_return true;
  };
  if (!local_empty || !current.focus_app_whitelist.empty() || candidates.empty()) {
    auto marked = co_await mark();
    if (!marked) co_return marked;
    co_return false;
  }
  if (!s.gate.is_current()) co_return session_changed();
  current.focus_app_whitelist = std::move(candidates);
  if (auto stored = co_await store_keeping_flag(s, std::move(current)); !stored) co_return stored;
  co_return co_await mark();
}

Awaitable<Step> reconcile_account_preferences(PreferencesSession s, std::string access_token) {
  auto writer = co_await s.cache->lock_user_preferences_writer();
  const UserPreferences snapshot = co_await s.cache->cached_user_preferences();
  auto push_off = co_await reconcile_room_interactions(s, snapshot);
  if (!push_off) co_return push_off;
  if (*push_off) {
    if (!s.gate.is_current()) co_return session_changed();
    auto sent = co_await update_account_preferences(s.transport, access_token, false);
    if (!sent) co_return std::unexpected(sent.error().text());
    auto marked = co_await on_db(s.pool, [](db::Connection& c) { return rows::mark_room_interactions_reconciled(c); });
    if (!marked) co_return db_failure(marked.error());
  }
  auto wanted = co_await focus_app_backfill_needed(s);
  if (!wanted) co_return wanted;
  auto values = co_await fetch_account_preferences(s.transport, access_token, *wanted);
  if (!values) co_return std::unexpected(std::move(values.error()));
  auto changed_values = co_await apply_account_preferences(s, values->limit, values->room);
  if (!changed_values) co_return changed_values;
  bool changed_whitelist = false;
  if (values->stored && *wanted) {
    auto filled = co_await backfill_focus_app_whitelist(s, *values->stored);
    if (!filled) co_return filled;
    changed_whitelist = *filled;
  }
  const bool was_set = s.cache->take_room_interactions_changed();
  co_return *changed_values || changed_whitelist || was_set;
}

}  // namespace sorvane::user
