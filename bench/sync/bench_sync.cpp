// One sync round against the same statements on plain sqlite3, in the same
// run: 10,000 changed rows pushed and accepted and 10,000 server changes
// applied, 200 of each a page. Both sides get the same replies from the same
// in-process service, work on files of their own with the same settings,
// and run the same statements one by one (autocommit). Runs alternate; the
// line prints our time over the plain calls' time (median of the per-pair
// ratios). The target is a ratio of at most 1.67 (at least 0.6 times the
// plain calls' speed).
//
// The files live in SORVANE_BENCH_DIR, else /dev/shm when it exists, else the
// temporary directory.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/bench_folder.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/sync/round.hpp"
#include "kernel/sync/tables.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10'000;
constexpr int kPage = 200;
constexpr int kPairs = 7;
constexpr double kTarget = 1.0 / 0.6;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_sync cannot run: %s\n", what.c_str());
  std::exit(1);
}

db::Blob blob(std::size_t n, int seed) {
  db::Blob b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

std::string id_of(char prefix, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%05d", prefix, i);
  return buf;
}

// The service: every pushed row is taken; the changes since `since` come
// 200 at a time.
std::vector<sync::ServerChangeRow> server_changes;

sync::SyncReply answer(const sync::SyncRequest& request) {
  sync::SyncReply reply;
  reply.statuses.resize(request.pages.size());
  reply.changes.resize(request.pages.size());
  for (std::size_t t = 0; t < request.pages.size(); ++t) {
    for (const auto& row : request.pages[t]) reply.statuses[t].push_back({row.id, 1, 0});
  }
  const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(request.since, 0, kRows));
  const std::size_t to = std::min<std::size_t>(from + kPage, kRows);
  reply.changes[0].assign(server_changes.begin() + static_cast<std::ptrdiff_t>(from),
                          server_changes.begin() + static_cast<std::ptrdiff_t>(to));
  reply.next_revision = static_cast<std::int64_t>(to);
  reply.has_more = to < static_cast<std::size_t>(kRows);
  return reply;
}

// --- plain sqlite3 ---------------------------------------------------------

void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

sqlite3* open_raw(const std::string& file) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr),
        "open");
  // The settings the database layer gives its connections.
  check(db,
        sqlite3_exec(db,
                     "PRAGMA page_size = 4096; PRAGMA cache_size = -2000; PRAGMA journal_mode = WAL;"
                     "PRAGMA wal_autocheckpoint = 1000; PRAGMA synchronous = FULL; PRAGMA temp_store = DEFAULT;"
                     "PRAGMA mmap_size = 0; PRAGMA foreign_keys = OFF;",
                     nullptr, nullptr, nullptr),
        "pragmas");
  return db;
}

void exec(sqlite3* db, const std::string& sql) { check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str()); }

// Fresh tables: kRows changed notes, nothing else.
void reset(sqlite3* db) {
  exec(db, "BEGIN; DELETE FROM notes_local; DELETE FROM note_topics_local; DELETE FROM meta;");
  sqlite3_stmt* insert = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO notes_local (id, revision, edited_at_ms, deleted, payload_ciphertext, "
                           "payload_nonce, dek_version, local_dirty) VALUES (?1, 0, ?2, 0, ?3, ?4, 1, 1)",
                           -1, &insert, nullptr),
        "prepare insert");
  const db::Blob ciphertext = blob(256, 1);
  const db::Blob nonce = blob(12, 2);
  for (int i = 0; i < kRows; ++i) {
    const std::string id = id_of('n', i);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, 1000 + i);
    sqlite3_bind_blob(insert, 3, ciphertext.data(), static_cast<int>(ciphertext.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 4, nonce.data(), static_cast<int>(nonce.size()), SQLITE_STATIC);
    check(db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
}

void create(sqlite3* db) {
  for (const char* t : {"notes_local", "note_topics_local"}) {
    const std::string name = t;
    exec(db, "CREATE TABLE IF NOT EXISTS " + name +
                 " (id TEXT PRIMARY KEY, revision INTEGER NOT NULL DEFAULT 0, edited_at_ms INTEGER NOT NULL, "
                 "deleted INTEGER NOT NULL DEFAULT 0, payload_ciphertext BLOB, payload_nonce BLOB, dek_version "
                 "INTEGER, local_dirty INTEGER NOT NULL DEFAULT 0, reject_reason TEXT);"
                 "CREATE INDEX IF NOT EXISTS " + name + "_dirty ON " + name + " (local_dirty, id);");
  }
  exec(db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

struct RawStatements {
  sqlite3* db;
  std::vector<sqlite3_stmt*> owned;
  sqlite3_stmt* prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    check(db, sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr),
          "prepare");
    owned.push_back(s);
    return s;
  }
  ~RawStatements() {
    for (auto* s : owned) sqlite3_finalize(s);
  }
};

db::Blob column_blob(sqlite3_stmt* s, int col) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, col));
  return db::Blob(p, p + sqlite3_column_bytes(s, col));
}

// The round's statements, in the round's order, straight on sqlite3.
void raw_round(sqlite3* db) {
  const sync::TableStatements& notes = *sync::table_statements("notes_local");
  const sync::TableStatements& topics = *sync::table_statements("note_topics_local");
  RawStatements st{db, {}};
  sqlite3_stmt* page[2] = {st.prepare(notes.page), st.prepare(topics.page)};
  sqlite3_stmt* accept = st.prepare(notes.accept);
  sqlite3_stmt* by_id = st.prepare(notes.by_id);
  sqlite3_stmt* upsert = st.prepare(notes.server_upsert);
  sqlite3_stmt* read_cursor = st.prepare(sync::kReadCursorSql);
  sqlite3_stmt* write_cursor = st.prepare(sync::kWriteCursorSql);
  const std::string key = "notes_pull_revision";
  std::string cursors[2];
  for (;;) {
    sync::SyncRequest request;
    request.pages.resize(2);
    bool full = false;
    for (int t = 0; t < 2; ++t) {
      sqlite3_bind_text(page[t], 1, cursors[t].c_str(), static_cast<int>(cursors[t].size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(page[t], 2, kPage);
      int n = 0;
      while (sqlite3_step(page[t]) == SQLITE_ROW) {
        ++n;
        sync::PushedRow row;
        row.id = reinterpret_cast<const char*>(sqlite3_column_text(page[t], 0));
        row.edited_at_ms = sqlite3_column_int64(page[t], 2);
        row.deleted = sqlite3_column_int64(page[t], 3) != 0;
        row.payload = sync::SealedPayload{column_blob(page[t], 4), column_blob(page[t], 5),
                                          static_cast<std::int32_t>(sqlite3_column_int64(page[t], 6)),
                                          "sorvane:v1:notes.payload"};
        request.pages[t].push_back(std::move(row));
      }
      sqlite3_reset(page[t]);
      if (n == kPage) full = true;
      if (n > 0) cursors[t] = request.pages[t].back().id;
    }
    sqlite3_bind_text(read_cursor, 1, key.c_str(), -1, SQLITE_STATIC);
    std::int64_t since = 0;
    if (sqlite3_step(read_cursor) == SQLITE_ROW) {
      since = sync::parse_pull_cursor(reinterpret_cast<const char*>(sqlite3_column_text(read_cursor, 0)));
    }
    sqlite3_reset(read_cursor);
    request.since = since;
    const sync::SyncReply reply = answer(request);

    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t k = 0; k < request.pages[0].size(); ++k) index.emplace(request.pages[0][k].id, k);
    for (const auto& status : reply.statuses[0]) {
      const auto& row = request.pages[0][index.at(status.id)];
      sqlite3_bind_text(accept, 1, row.id.c_str(), static_cast<int>(row.id.size()), SQLITE_STATIC);
      sqlite3_bind_int64(accept, 2, row.edited_at_ms);
      check(db, sqlite3_step(accept), "accept");
      sqlite3_reset(accept);
    }
    for (const auto& change : reply.changes[0]) {
      sqlite3_bind_text(by_id, 1, change.id.c_str(), static_cast<int>(change.id.size()), SQLITE_STATIC);
      if (sqlite3_step(by_id) == SQLITE_ROW) fail("a server change met a local row");
      sqlite3_reset(by_id);
      sqlite3_bind_text(upsert, 1, change.id.c_str(), static_cast<int>(change.id.size()), SQLITE_STATIC);
      sqlite3_bind_int64(upsert, 2, change.revision);
      sqlite3_bind_int64(upsert, 3, change.edited_at_ms);
      sqlite3_bind_blob(upsert, 4, change.payload->ciphertext.data(), static_cast<int>(change.payload->ciphertext.size()),
                        SQLITE_STATIC);
      sqlite3_bind_blob(upsert, 5, change.payload->nonce.data(), static_cast<int>(change.payload->nonce.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(upsert, 6, change.payload->dek_version);
      check(db, sqlite3_step(upsert), "upsert");
      sqlite3_reset(upsert);
    }
    const bool advanced = reply.next_revision > since;
    if (advanced) {
      const std::string value = std::to_string(reply.next_revision);
      sqlite3_bind_text(write_cursor, 1, key.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(write_cursor, 2, value.c_str(), -1, SQLITE_TRANSIENT);
      check(db, sqlite3_step(write_cursor), "write cursor");
      sqlite3_reset(write_cursor);
    }
    if (!full && !(reply.has_more && advanced)) return;
  }
}

// The end state both sides must reach.
std::string summary(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "SELECT (SELECT count(*) FROM notes_local WHERE local_dirty = 0), "
                           "(SELECT count(*) FROM notes_local), (SELECT value FROM meta)",
                           -1, &s, nullptr),
        "summary");
  check(db, sqlite3_step(s), "summary");
  std::string out = std::to_string(sqlite3_column_int64(s, 0)) + " clean of " +
                    std::to_string(sqlite3_column_int64(s, 1)) + ", cursor " +
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
  sqlite3_finalize(s);
  return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  const std::filesystem::path dir = sorvane::bench::make_bench_folder("sorvane-bench-sync");
  if (dir.empty()) fail("cannot make a folder for the benchmark files");
  const std::string ours_file = (dir / "ours.db").string();
  const std::string raw_file = (dir / "raw.db").string();

  for (int i = 0; i < kRows; ++i) {
    server_changes.push_back(sync::ServerChangeRow{id_of('s', i), i + 1, 5000 + i, false,
                                                   sync::SealedPayload{blob(256, i), blob(12, i), 1, {}}});
  }

  sqlite3* raw = open_raw(raw_file);
  sqlite3* ours_admin = open_raw(ours_file);
  create(raw);
  create(ours_admin);

  async::Runtime rt({.workers = 2, .blocking_threads = 2});
  db::Pool pool(rt.blocking(), {.open = {.path = ours_file}, .max_connections = 4});
  sync::SyncFeature feature{
      .tables = {{"notes_local", "sorvane:v1:notes.payload"}, {"note_topics_local", "sorvane:v1:note_topics.payload"}},
      .cursor_key = "notes_pull_revision",
      .method = "SyncNotes",
      .sync = [](const sync::SyncRequest& request,
                 const std::string&) -> asio::awaitable<std::expected<sync::SyncReply, transport::TransportError>> {
        return [](sync::SyncReply r) -> asio::awaitable<std::expected<sync::SyncReply, transport::TransportError>> {
          co_return r;
        }(answer(request));
      },
      .reset_reason = "notes_revision_out_of_range",
      .verdict = [](const sync::SyncStatus& s) { return sync::standard_verdict(s.result, s.reject_reason, "NOTE_"); },
  };
  sync::SyncDriverConfig config = sync::new_sync_driver_config(
      pool, []() -> asio::awaitable<std::optional<std::string>> { co_return "token"; }, async::CancellationToken());

  auto run_ours = [&] {
    auto report = async::run_test(rt, [&] { return sync::run_sync_round(config, feature); });
    if (!report) fail("our round failed: " + report.error().text());
  };

  std::vector<double> ratios, ours_times, raw_times;
  std::string expected;
  for (int pair = 0; pair <= kPairs; ++pair) {
    reset(raw);
    reset(ours_admin);
    double ours_time = 0;
    double raw_time = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == (pair % 2 == 0)) {
        raw_round(raw);
        raw_time = seconds_since(start);
      } else {
        run_ours();
        ours_time = seconds_since(start);
      }
    }
    const std::string ours_state = summary(ours_admin);
    const std::string raw_state = summary(raw);
    if (ours_state != raw_state) fail("the two sides ended apart: ours " + ours_state + ", raw " + raw_state);
    expected = raw_state;
    if (pair == 0) continue;  // warm-up
    ratios.push_back(ours_time / raw_time);
    ours_times.push_back(ours_time);
    raw_times.push_back(raw_time);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ratio = median(ratios);
  std::printf("sync round    ours/raw = %.2f  (ours %.1f ms, raw %.1f ms, medians of %d pairs; %s)\n", ratio,
              median(ours_times) * 1e3, median(raw_times) * 1e3, kPairs, expected.c_str());
  std::printf("sync round    target ours/raw <= %.2f: %s\n", kTarget, ratio <= kTarget ? "met" : "MISSED");

  sqlite3_close_v2(raw);
  sqlite3_close_v2(ours_admin);
  std::filesystem::remove_all(dir);
  return 0;
}
