#include "kernel/sync/round.hpp"

#include <charconv>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/logging/log.hpp"
#include "kernel/sync/record.hpp"
#include "kernel/sync/tables.hpp"

namespace sorvane::sync {

namespace asio = boost::asio;

namespace {

using Kind = SyncStep::Kind;
using Out = std::expected<SyncRoundReport, SyncRoundError>;

// One table's share of a page as read.
struct Page {
  std::vector<PushedRow> rows;
  std::size_t read = 0;  // rows the statement gave, readable or not
  std::optional<std::string> last_id;
  // A row whose id itself cannot be read: ids that are not text sort after
  // every text id, so nothing readable follows, and the table pages no
  // further this round.
  bool blocked = false;
  std::vector<std::pair<std::string, std::string>> unreadable;  // id, why
};

struct LocalRow {
  bool found = false;
  std::optional<LocalRecordEnvelope> row;  // empty when found but unreadable
  std::string error;
};

PushedRow pushed_of(LocalRecordEnvelope row, const std::string& label) {
  PushedRow out{std::move(row.id), row.edited_at_ms, row.deleted, std::nullopt};
  if (!out.deleted) {
    out.payload = SealedPayload{row.payload_ciphertext ? std::move(*row.payload_ciphertext) : db::Blob{},
                                row.payload_nonce ? std::move(*row.payload_nonce) : db::Blob{},
                                row.dek_version.value_or(0), label};
  }
  return out;
}

// The round's statements, one job each, on a connection held between calls
// to the service and given back before each call.
class RoundDb {
 public:
  explicit RoundDb(const SyncDriverConfig& config) : config_(config) {}

  template <class F>
  asio::awaitable<std::invoke_result_t<F&, db::Connection&>> run(SyncStep step, F f) {
    using R = std::invoke_result_t<F&, db::Connection&>;
    if (!conn_) {
      auto got = co_await config_.database.acquire();
      if (!got) co_return R(std::unexpect, std::move(got.error()));
      conn_ = std::move(*got);
    }
    R out = co_await conn_.run(std::move(f));
    if (config_.after_statement) co_await config_.after_statement(step);
    co_return out;
  }

  template <class... Args>
  asio::awaitable<db::Result<std::int64_t>> exec(SyncStep step, const std::string& sql, const Args&... args) {
    return run(step, [&sql, &args...](db::Connection& c) { return c.exec(sql, args...); });
  }

  void release() { conn_ = {}; }

 private:
  const SyncDriverConfig& config_;
  db::PooledConnection conn_;
};

db::Result<Page> read_page(db::Connection& c, const TableStatements& s, const std::string& after, std::uint64_t limit,
                           const std::string& label) {
  auto stmt = c.prepare(s.page);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_all(after, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
  Page page;
  std::optional<SyncRowReader> reader;
  for (db::Result<db::Row> r : stmt->rows()) {
    if (!r) return std::unexpected(std::move(r.error()));
    if (!reader) reader.emplace(*r);
    ++page.read;
    auto row = reader->read(*r);
    if (row) {
      page.last_id = row->id;
      page.rows.push_back(pushed_of(std::move(*row), label));
      continue;
    }
    auto id = reader->id(*r);
    if (!id) {
      page.blocked = true;
      page.unreadable.emplace_back(std::string(), std::move(row.error()));
      break;
    }
    page.last_id = *id;
    page.unreadable.emplace_back(std::move(*id), std::move(row.error()));
  }
  return page;
}

db::Result<LocalRow> read_local(db::Connection& c, const TableStatements& s, const std::string& id) {
  auto stmt = c.prepare(s.by_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind(1, id);
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  LocalRow out;
  if (!*more) return out;
  out.found = true;
  const db::Row row = stmt->row();
  auto read = read_sync_row(row);
  if (read) {
    out.row = std::move(*read);
  } else {
    out.error = std::move(read.error());
  }
  return out;
}

db::Result<std::int64_t> read_cursor(db::Connection& c, const std::string& key) {
  auto stmt = c.prepare(kReadCursorSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind(1, key);
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return 0;
  const db::Row row = stmt->row();
  if (row.type(0) != db::ColumnType::text) return 0;
  auto text = row.get<std::string>(0);
  return text ? parse_pull_cursor(*text) : 0;
}

void warn_unreadable(std::string_view table, std::string_view id, std::string_view why) {
  SLOG_WARN(kRoundLogTarget, "同步行无法读取，跳过", {"table", table}, {"id", id}, {"error", why});
}

}  // namespace

std::int64_t parse_pull_cursor(std::string_view text) noexcept {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || text.empty()) return 0;
  return value;
}

std::string SyncRoundError::text() const {
  struct Visit {
    std::string operator()(const db::Error& e) const { return "本地数据库错误: " + e.to_string(); }
    std::string operator()(const transport::TransportError& e) const { return e.text(); }
    std::string operator()(const Setup& e) const { return e.text; }
  };
  return std::visit(Visit{}, cause);
}

asio::awaitable<Out> run_sync_round(const SyncDriverConfig& config, const SyncFeature& feature) {
  std::vector<const TableStatements*> statements;
  for (const SyncTable& t : feature.tables) {
    const TableStatements* s = table_statements(t.name);
    if (!s) co_return Out(std::unexpect, SyncRoundError{SyncRoundError::Setup{"not a synced table: " + std::string(t.name)}});
    statements.push_back(s);
  }
  if (!feature.sync || !feature.verdict) {
    co_return Out(std::unexpect, SyncRoundError{SyncRoundError::Setup{"the feature has no sync call or verdict mapping"}});
  }

  SyncRoundReport report;
  std::optional<std::string> token;
  if (config.access_token) token = co_await config.access_token();
  if (!token) {
    report.skipped = true;
    co_return report;
  }

  const std::size_t n = statements.size();
  auto db_failure = [](db::Error e) { return Out(std::unexpect, SyncRoundError{std::move(e)}); };
  std::vector<std::string> cursors(n);
  std::vector<bool> blocked(n, false);
  bool reset = false;
  RoundDb db(config);

  for (;;) {
    // Collect the page of every table, then the pull cursor.
    std::vector<Page> pages(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (blocked[i]) continue;
      const TableStatements& s = *statements[i];
      auto page = co_await db.run(SyncStep{Kind::read_page, s.table, {}}, [&](db::Connection& c) {
        return read_page(c, s, cursors[i], config.batch_limit, feature.tables[i].label);
      });
      if (!page) co_return db_failure(std::move(page.error()));
      for (const auto& [id, why] : page->unreadable) warn_unreadable(s.table, id, why);
      pages[i] = std::move(*page);
    }
    auto since = co_await db.run(SyncStep{Kind::read_cursor, {}, {}},
                                 [&](db::Connection& c) { return read_cursor(c, feature.cursor_key); });
    if (!since) co_return db_failure(std::move(since.error()));

    SyncRequest request{*since, {}};
    request.pages.resize(n);
    for (std::size_t i = 0; i < n; ++i) request.pages[i] = std::move(pages[i].rows);

    // No connection is held across the call.
    db.release();
    auto reply = co_await feature.sync(request, *token);
    if (!reply) {
      const transport::TransportError::Rpc* rpc = reply.error().rpc();
      if (!reset && !feature.reset_reason.empty() && rpc && rpc->reason == feature.reset_reason) {
        auto wrote = co_await db.exec(SyncStep{Kind::write_cursor, {}, {}}, std::string(kWriteCursorSql),
                                      feature.cursor_key, std::string_view("0"));
        if (!wrote) co_return db_failure(std::move(wrote.error()));
        reset = true;
        report.cursor_reset = true;
        continue;  // the same pages again, pulled from the start
      }
      co_return Out(std::unexpect, SyncRoundError{std::move(reply.error())});
    }
    ++report.requests;

    // The verdicts, against the rows as they were pushed.
    for (std::size_t i = 0; i < n && i < reply->statuses.size(); ++i) {
      const TableStatements& s = *statements[i];
      const std::vector<PushedRow>& pushed = request.pages[i];
      std::unordered_map<std::string_view, std::size_t> index;
      index.reserve(pushed.size());
      for (std::size_t k = 0; k < pushed.size(); ++k) index.emplace(pushed[k].id, k);
      for (const SyncStatus& status : reply->statuses[i]) {
        auto found = index.find(status.id);
        if (found == index.end()) {
          SLOG_WARN(kRoundLogTarget, "同步 status 含非本批 id，忽略", {"id", status.id}, {"method", feature.method});
          continue;
        }
        const PushedRow& row = pushed[found->second];
        const Verdict verdict = feature.verdict(status);
        db::Result<std::int64_t> changed{0};
        if (verdict.kind == Verdict::Kind::accepted && row.deleted) {
          changed = co_await db.exec(SyncStep{Kind::accept_deletion, s.table, row.id}, s.accept_deletion, row.id,
                                     row.edited_at_ms);
        } else if (verdict.kind == Verdict::Kind::accepted) {
          changed = co_await db.exec(SyncStep{Kind::accept, s.table, row.id}, s.accept, row.id, row.edited_at_ms);
        } else if (verdict.kind == Verdict::Kind::rejected) {
          changed = co_await db.exec(SyncStep{Kind::reject, s.table, row.id}, s.reject, row.id, row.edited_at_ms,
                                     verdict.reason);
          ++report.rejected;
        }
        if (!changed) co_return db_failure(std::move(changed.error()));
        if (*changed > 0) report.changed = true;
      }
    }

    // The service's changes; a local edit newer than the change wins, also
    // one that lands between the read below and the write.
    for (std::size_t i = 0; i < n && i < reply->changes.size(); ++i) {
      const TableStatements& s = *statements[i];
      for (const ServerChangeRow& change : reply->changes[i]) {
        auto local = co_await db.run(SyncStep{Kind::read_row, s.table, change.id},
                                     [&](db::Connection& c) { return read_local(c, s, change.id); });
        if (!local) co_return db_failure(std::move(local.error()));
        if (local->found && !local->row) {
          warn_unreadable(s.table, change.id, local->error);
          continue;
        }
        if (local->row && local->row->local_dirty == 1 && local->row->edited_at_ms > change.edited_at_ms) continue;
        db::Result<std::int64_t> changed{0};
        if (change.deleted) {
          if (!local->found) continue;
          changed = co_await db.exec(SyncStep{Kind::server_delete, s.table, change.id}, s.server_delete, change.id,
                                     change.edited_at_ms);
        } else if (!change.payload) {
          SLOG_WARN(kRoundLogTarget, "同步 update 活行缺 payload，跳过", {"id", change.id}, {"method", feature.method});
          continue;
        } else {
          const SealedPayload& p = *change.payload;
          changed = co_await db.exec(SyncStep{Kind::server_upsert, s.table, change.id}, s.server_upsert, change.id,
                                     change.revision, change.edited_at_ms, p.ciphertext, p.nonce, p.dek_version);
        }
        if (!changed) co_return db_failure(std::move(changed.error()));
        if (*changed > 0) report.changed = true;
      }
    }

    const bool advanced = reply->next_revision > *since;
    if (advanced) {
      auto wrote = co_await db.exec(SyncStep{Kind::write_cursor, {}, {}}, std::string(kWriteCursorSql),
                                    feature.cursor_key, std::to_string(reply->next_revision));
      if (!wrote) co_return db_failure(std::move(wrote.error()));
    }

    bool full = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (pages[i].last_id) cursors[i] = *pages[i].last_id;
      if (pages[i].blocked) blocked[i] = true;
      if (!pages[i].blocked && pages[i].read > 0 && pages[i].read == config.batch_limit) full = true;
    }
    if (full || (reply->has_more && advanced)) continue;
    if (reply->has_more) {
      SLOG_WARN(kRoundLogTarget, "has_more 但游标无进展，断轮", {"next_revision", reply->next_revision},
                {"since", *since});
    }
    db.release();
    co_return report;
  }
}

}  // namespace sorvane::sync
