#pragma once
// Test support for the sync round: a feature shaped like the notes (two
// local-first tables in a temporary SQLite file) and an in-process service
// that keeps its own revision log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/async/clock.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/db/connection.hpp"
#include "kernel/db/pool.hpp"
#include "kernel/db/test_util.hpp"
#include "kernel/sync/config.hpp"
#include "kernel/sync/feature.hpp"
#include "kernel/sync/record.hpp"

namespace sorvane::sync::testing {

inline constexpr std::string_view kNotes = "notes_local";
inline constexpr std::string_view kTopics = "note_topics_local";
inline constexpr std::string_view kCursorKey = "notes_pull_revision";
inline constexpr std::string_view kResetReason = "notes_revision_out_of_range";

inline db::Blob bytes(std::string_view s) { return db::Blob(s.begin(), s.end()); }

// A stand-in for a sealed payload: the bytes are opaque to the round.
inline SealedPayload sealed(std::string_view text) {
  return SealedPayload{bytes("sealed:" + std::string(text)), bytes("nonce-12byte"), 1, {}};
}

// The account database of the fake feature. Its helpers run on a connection
// of their own and block the caller: call them from the test thread, or from
// a statement hook between two statements of a round.
class FeatureDb {
 public:
  explicit FeatureDb(const async::Runtime& rt)
      : pool_(rt.blocking(), db::PoolOptions{.open = {.path = dir_.file("data.db")}, .max_connections = 4}) {
    auto c = db::Connection::open({.path = dir_.file("data.db")});
    if (!c) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(*c);
    for (std::string_view t : {kNotes, kTopics}) {
      const std::string name(t);
      exec("CREATE TABLE " + name +
           " (id TEXT PRIMARY KEY, revision INTEGER NOT NULL DEFAULT 0, edited_at_ms INTEGER NOT NULL, "
           "deleted INTEGER NOT NULL DEFAULT 0, payload_ciphertext BLOB, payload_nonce BLOB, dek_version INTEGER, "
           "local_dirty INTEGER NOT NULL DEFAULT 0, reject_reason TEXT)");
      exec("CREATE INDEX " + name + "_dirty ON " + name + " (local_dirty, id)");
    }
    exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }

  const db::Pool& pool() const { return pool_; }
  std::string path() const { return dir_.file("data.db"); }

  void exec(const std::string& sql) {
    auto done = conn_->run_blocking([&](db::Connection& c) { return c.execute(sql); });
    if (!done) throw std::runtime_error(done.error().to_string());
  }

  // A local write: a new payload and edit time, waiting to be pushed.
  void edit(std::string_view table, std::string_view id, std::string_view text, std::int64_t edited_at) {
    const SealedPayload p = sealed(text);
    run("INSERT INTO " + std::string(table) +
            " (id, edited_at_ms, deleted, payload_ciphertext, payload_nonce, dek_version, local_dirty) "
            "VALUES (?1, ?2, 0, ?3, ?4, ?5, 1) ON CONFLICT(id) DO UPDATE SET edited_at_ms = excluded.edited_at_ms, "
            "deleted = 0, payload_ciphertext = excluded.payload_ciphertext, payload_nonce = excluded.payload_nonce, "
            "dek_version = excluded.dek_version, local_dirty = 1, reject_reason = NULL",
        id, edited_at, p.ciphertext, p.nonce, p.dek_version);
  }

  // A local deletion: the row stays as a tombstone until the service takes it.
  void remove(std::string_view table, std::string_view id, std::int64_t edited_at) {
    run("UPDATE " + std::string(table) +
            " SET deleted = 1, edited_at_ms = ?2, local_dirty = 1, payload_ciphertext = NULL, payload_nonce = NULL "
            "WHERE id = ?1",
        id, edited_at);
  }

  std::vector<LocalRecordEnvelope> rows(std::string_view table) {
    auto out = conn_->run_blocking([&](db::Connection& c) -> db::Result<std::vector<LocalRecordEnvelope>> {
      auto stmt = c.prepare("SELECT * FROM " + std::string(table) + " ORDER BY id");
      if (!stmt) return std::unexpected(stmt.error());
      std::vector<LocalRecordEnvelope> v;
      for (db::Result<db::Row> r : stmt->rows()) {
        if (!r) return std::unexpected(r.error());
        auto row = read_sync_row(*r);
        if (!row) throw std::runtime_error(row.error());
        v.push_back(std::move(*row));
      }
      return v;
    });
    if (!out) throw std::runtime_error(out.error().to_string());
    return std::move(*out);
  }

  std::optional<LocalRecordEnvelope> row(std::string_view table, std::string_view id) {
    for (auto& r : rows(table)) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }

  // Read on its own, for rows the round cannot read.
  std::optional<std::int64_t> local_dirty(std::string_view table, std::string_view id) {
    auto v = conn_->run_blocking([&](db::Connection& c) {
      return c.query_one<std::int64_t>("SELECT local_dirty FROM " + std::string(table) + " WHERE id = ?1", id);
    });
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
  }

  std::optional<std::string> meta(std::string_view key) {
    auto v = conn_->run_blocking([&](db::Connection& c) {
      return c.query_one<std::string>("SELECT value FROM meta WHERE key = ?1", key);
    });
    if (!v) throw std::runtime_error(v.error().to_string());
    return *v;
  }

  void set_meta(std::string_view key, std::string_view value) {
    run("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        value);
  }

 private:
  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    auto done = conn_->run_blocking([&](db::Connection& c) { return c.exec(sql, args...); });
    if (!done) throw std::runtime_error(done.error().to_string());
  }

  db::testing::TempDir dir_;
  db::Pool pool_;
  std::unique_ptr<db::Connection> conn_;
};

// The service's copy of one record.
struct StoredRecord {
  std::string id;
  std::int64_t revision = 0;
  std::int64_t edited_at_ms = 0;
  bool deleted = false;
  std::optional<SealedPayload> payload;

  bool operator==(const StoredRecord&) const = default;
};

// A service that keeps the records of each table and a revision per
// change. A pushed row newer than (or as new as) the stored one replaces
// it; the same row pushed again changes nothing; an older one is taken but
// loses. The pull gives every record changed after `since`, oldest first,
// `pull_page` at a time.
class FakeSyncService {
 public:
  explicit FakeSyncService(std::size_t tables) : tables_(tables) {}

  // How the next calls go, in this order: a queued failure, then a scripted
  // reply, then the model.
  void fail_next(transport::TransportError e) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(e));
  }
  void set_script(std::function<std::optional<SyncReply>(const SyncRequest&)> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // The service answers this row with (result, reject_reason) and keeps
  // nothing of it unless the result is 1 or 2.
  void set_verdict(std::string id, std::int32_t result, std::int32_t reason) {
    std::lock_guard lock(mutex_);
    verdicts_[std::move(id)] = {result, reason};
  }
  void set_pull_page(std::size_t n) {
    std::lock_guard lock(mutex_);
    pull_page_ = n;
  }

  // A change made on another device.
  void server_edit(std::size_t table, std::string id, std::string_view text, std::int64_t edited_at) {
    std::lock_guard lock(mutex_);
    store(table, StoredRecord{std::move(id), 0, edited_at, false, sealed(text)});
  }
  void server_delete(std::size_t table, std::string id, std::int64_t edited_at) {
    std::lock_guard lock(mutex_);
    store(table, StoredRecord{std::move(id), 0, edited_at, true, std::nullopt});
  }

  std::vector<StoredRecord> records(std::size_t table) const {
    std::lock_guard lock(mutex_);
    std::vector<StoredRecord> out;
    for (const auto& [id, r] : tables_[table]) out.push_back(r);
    return out;
  }
  std::vector<SyncRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::int64_t revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
  }

  std::expected<SyncReply, transport::TransportError> handle(const SyncRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!failures_.empty()) {
      auto e = std::move(failures_.front());
      failures_.pop_front();
      return std::unexpected(std::move(e));
    }
    if (script_) {
      if (auto reply = script_(request)) return std::move(*reply);
    }
    SyncReply reply;
    reply.statuses.resize(tables_.size());
    reply.changes.resize(tables_.size());
    for (std::size_t t = 0; t < request.pages.size() && t < tables_.size(); ++t) {
      for (const PushedRow& row : request.pages[t]) {
        auto v = verdicts_.find(row.id);
        const std::int32_t result = v == verdicts_.end() ? 1 : v->second.first;
        const std::int32_t reason = v == verdicts_.end() ? 0 : v->second.second;
        if (result == 1 || result == 2) {
          std::optional<SealedPayload> payload = row.payload;
          if (payload) payload->label.clear();
          store(t, StoredRecord{row.id, 0, row.edited_at_ms, row.deleted, std::move(payload)});
        }
        reply.statuses[t].push_back(SyncStatus{row.id, result, reason});
      }
    }
    std::vector<std::pair<std::size_t, const StoredRecord*>> newer;
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      for (const auto& [id, r] : tables_[t]) {
        if (r.revision > request.since) newer.emplace_back(t, &r);
      }
    }
    std::sort(newer.begin(), newer.end(),
              [](const auto& a, const auto& b) { return a.second->revision < b.second->revision; });
    const std::size_t n = std::min(newer.size(), pull_page_);
    for (std::size_t k = 0; k < n; ++k) {
      const StoredRecord& r = *newer[k].second;
      reply.changes[newer[k].first].push_back(ServerChangeRow{r.id, r.revision, r.edited_at_ms, r.deleted, r.payload});
    }
    reply.has_more = n < newer.size();
    reply.next_revision = reply.has_more ? newer[n - 1].second->revision : std::max(revision_, request.since);
    return reply;
  }

  // A sync call bound to this service.
  static SyncCall call(std::shared_ptr<FakeSyncService> service) {
    return [service](const SyncRequest& request,
                     const std::string&) -> boost::asio::awaitable<std::expected<SyncReply, transport::TransportError>> {
      return answer(service, request);
    };
  }

 private:
  static boost::asio::awaitable<std::expected<SyncReply, transport::TransportError>> answer(
      std::shared_ptr<FakeSyncService> service, SyncRequest request) {
    co_return service->handle(request);
  }

  void store(std::size_t table, StoredRecord r) {
    auto& slot = tables_[table];
    auto found = slot.find(r.id);
    if (found != slot.end()) {
      const StoredRecord& old = found->second;
      if (old.edited_at_ms > r.edited_at_ms) return;  // last writer on edit time wins
      if (old.edited_at_ms == r.edited_at_ms && old.deleted == r.deleted && old.payload == r.payload) return;
    }
    r.revision = ++revision_;
    slot[r.id] = std::move(r);
  }

  mutable std::mutex mutex_;
  std::vector<std::map<std::string, StoredRecord>> tables_;
  std::deque<transport::TransportError> failures_;
  std::function<std::optional<SyncReply>(const SyncRequest&)> script_;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> verdicts_;
  std::size_t pull_page_ = 1000;
  std::vector<SyncRequest> requests_;
  std::int64_t revision_ = 0;
};

// The fake feature's hooks, over a service.
inline SyncFeature notes_like_feature(SyncCall call, std::function<void()> on_changed = {}) {
  return SyncFeature{
      .tables = {{kNotes, "sorvane:v1:notes.payload"}, {kTopics, "sorvane:v1:note_topics.payload"}},
      .cursor_key = std::string(kCursorKey),
      .method = "SyncNotes",
      .sync = std::move(call),
      .reset_reason = std::string(kResetReason),
      .failure_message = "notes sync 一轮失败，进入退避",
      .failure_event = "notes.sync.failed",
      .verdict = [](const SyncStatus& s) { return standard_verdict(s.result, s.reject_reason, "NOTE_REJECTION_REASON_"); },
      .on_changed = std::move(on_changed),
  };
}

// A configuration on a manual clock, with a fixed token, the first cause of
// each wait first and no jitter.
inline SyncDriverConfig test_config(const db::Pool& pool, std::shared_ptr<async::Clock> clock,
                                    std::optional<std::string> token = "token-1") {
  SyncDriverConfig c = new_sync_driver_config(
      pool,
      [token]() -> boost::asio::awaitable<std::optional<std::string>> { co_return token; },
      async::CancellationToken(), std::move(clock));
  c.random = [] { return std::uint64_t{0}; };
  c.jitter = [](std::uint64_t) { return std::uint64_t{0}; };
  return c;
}

}  // namespace sorvane::sync::testing
