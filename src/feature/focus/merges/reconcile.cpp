#include "feature/focus/merges/reconcile.hpp"

#include <chrono>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "feature/focus/model/time_texts.hpp"
#include "kernel/logging/log.hpp"
#include "kernel/text/trim.hpp"

namespace sorvane::focus::merges {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "focus.app_merge";
constexpr std::string_view kPlaceholderPrefix = "migrated|";

std::string now_text(const std::shared_ptr<async::Clock>& clock) {
  const auto t = clock ? clock->wall_now() : std::chrono::system_clock::now();
  return format_utc_millis(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::string_view trim_unicode(std::string_view s) { return text::trim_unicode_end(text::trim_unicode_start(s)); }

// Loads, changes and saves the groups under their write lock; publishes
// what was saved. False when `change` left them as they were.
template <class F>
awaitable<std::expected<bool, std::string>> change_groups(AppGroupsAccess& groups, F change) {
  auto guard = co_await groups.write_lock();
  auto stored = co_await groups.load();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto changed = change(*stored);
  if (!changed) co_return false;
  auto saved = co_await groups.save(std::move(*changed));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  groups.publish(std::move(*saved));
  co_return true;
}

}  // namespace

std::string name_key(std::string_view display_name) {
  const std::string_view trimmed = trim_unicode(display_name);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<std::int32_t>(trimmed.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

NameIndex index_real_app_names(const std::vector<BundlePair>& named) {
  NameIndex index;
  for (const auto& [bundle, name] : named) {
    std::string key = name_key(name);
    if (key.empty() || trim_unicode(bundle).empty()) continue;
    index[std::move(key)].insert(bundle);
  }
  return index;
}

std::vector<BundlePair> pair_v1_placeholders(const std::vector<BundlePair>& candidates, const NameIndex& index) {
  std::vector<BundlePair> out;
  for (const auto& [bundle, name] : candidates) {
    // The placeholder query's LIKE admits other letter cases; only the exact
    // prefix is a placeholder.
    if (!bundle.starts_with(kPlaceholderPrefix)) continue;
    auto it = index.find(name_key(name));
    if (it != index.end() && it->second.size() == 1) out.emplace_back(bundle, *it->second.begin());
  }
  return out;
}

awaitable<MergeResult<std::vector<BundlePair>>> find_v1_app_folds(const sorvane::db::Pool& pool,
                                                                  std::shared_ptr<async::Clock> clock) {
  auto placeholders = co_await list_v1_placeholders(pool);
  if (!placeholders) co_return std::unexpected(std::move(placeholders.error()));
  if (placeholders->empty()) co_return std::vector<BundlePair>{};
  auto used = co_await bundles_with_day_devices(pool, std::move(clock));
  if (!used) co_return std::unexpected(std::move(used.error()));
  std::vector<BundlePair> candidates;
  for (auto& p : *placeholders) {
    if (used->contains(p.first)) candidates.push_back(std::move(p));
  }
  if (candidates.empty()) co_return std::vector<BundlePair>{};
  auto named = co_await list_named_real_apps(pool);
  if (!named) co_return std::unexpected(std::move(named.error()));
  co_return pair_v1_placeholders(candidates, index_real_app_names(*named));
}

awaitable<std::expected<bool, std::string>> reconcile_app_merges(const sorvane::db::Pool& pool,
                                                                AppGroupsAccess& groups,
                                                                std::shared_ptr<async::Clock> clock) {
  using Out = std::expected<bool, std::string>;
  const auto db_fail = [](const FocusDbError& e) { return Out(std::unexpect, e.display()); };

  auto sanitised = co_await change_groups(groups, [&](const std::vector<AppIdentityGroup>& stored) {
    auto clean = groups.sanitize(stored);
    return clean == stored ? std::nullopt : std::optional(std::move(clean));
  });
  if (!sanitised) co_return std::unexpected(std::move(sanitised.error()));

  auto active = co_await list_active_app_merges(pool);
  if (!active) co_return db_fail(active.error());
  auto folds = co_await find_v1_app_folds(pool, clock);
  if (!folds) co_return db_fail(folds.error());
  if (active->empty() && folds->empty()) co_return *sanitised;

  std::vector<MergeTriple> triples;
  for (const auto* list : {&*active, &*folds}) {
    for (const auto& [source, target] : *list) {
      auto name = co_await target_display_name(pool, target);
      if (!name) co_return db_fail(name.error());
      triples.push_back({source, target, std::move(*name)});
    }
  }
  auto merged = co_await change_groups(groups, [&](std::vector<AppIdentityGroup> stored) {
    return groups.apply_merges(stored, triples) ? std::optional(std::move(stored)) : std::nullopt;
  });
  if (!merged) co_return std::unexpected(std::move(merged.error()));

  for (const auto& [source, target] : *active) {
    auto undone = co_await undo_app_merge(pool, source, target, now_text(clock));
    if (!undone) co_return db_fail(undone.error());
  }
  for (const auto& [source, target] : *folds) {
    auto recorded = co_await record_auto_fold(pool, source, now_text(clock));
    if (!recorded) co_return db_fail(recorded.error());
  }
  co_return true;
}

awaitable<void> fold_v1_imported_apps(std::shared_ptr<commands::FocusContextSource> slot,
                                      std::shared_ptr<AppGroupsAccess> groups) {
  if (!slot || !groups) co_return;
  auto ctx = co_await slot->context();
  if (!ctx) co_return;
  auto changed = co_await reconcile_app_merges((*ctx)->pool, *groups, (*ctx)->clock);
  if (!changed) {
    SLOG_WARN(kTarget, "app merge reconcile failed", {"error", changed.error()});
  } else if (*changed) {
    SLOG_INFO(kTarget, "folded V1-imported apps into app groups");
    if ((*ctx)->records_changed) (*ctx)->records_changed();
  }
}

}  // namespace sorvane::focus::merges
