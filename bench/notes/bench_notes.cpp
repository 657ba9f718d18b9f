// Two paths of the notes and notification features against bare references
// doing the same work, in the same run, in alternating blocks. Each line
// prints our time over the reference's (the median of the per-block
// ratios), and whether the target is met.
//
// - "notes_list": 2,000 sealed notes listed by the command (the context's
//   read lock, the rows through the pool, each opened through the key
//   manager, read as a payload, clamped and made a view) against plain
//   sqlite3, bare EVP ChaCha20-Poly1305 and a JSON parse of the same rows.
//   Target: at least 0.6 times the reference's speed (ratio <= 1.67).
// - "stream frames": 20,000 frames of the user stream through its task
//   (one at a time from the connection to the dispatcher, the cursor, the
//   envelope, the session gate, the page line written) against parsing the
//   same data with the JSON module alone. Target: at least 0.4 times the
//   reference's speed (ratio <= 2.5).
//
// A benchmark that cannot run says why and exits non-zero.

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/mod/lease_registry.hpp"
#include "feature/encryption/key_manager/key_manager.hpp"
#include "feature/encryption/stored_constants.hpp"
#include "feature/focus/encryption_adapter/encryption_adapter.hpp"
#include "feature/notes/commands.hpp"
#include "feature/notes/context.hpp"
#include "feature/notification/stream.hpp"
#include "kernel/async/channel.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/json/text.hpp"
#include "kernel/stronghold_store/credential_key_store.hpp"
#include "kernel/stronghold_store/vault_store.hpp"
#include "kernel/sync/signals.hpp"
#include "kernel/transport/transport.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/shell/shell.hpp"
#include "../support/stats.hpp"

namespace {

namespace asio = boost::asio;
namespace stdfs = std::filesystem;
using namespace sorvane;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 2000;
constexpr int kFrames = 20'000;
constexpr int kPairs = 7;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_notes cannot run: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using ::sorvane::bench::median;

// Runs `ours` and `reference` in alternating order, pair by pair, after a
// warm-up pair, and prints the line.
template <class Ours, class Reference>
void compare(const char* name, double target, Ours ours, Reference reference) {
  std::vector<double> ratios, ours_times, ref_times;
  for (int pair = 0; pair <= kPairs; ++pair) {
    double ours_time = 0;
    double ref_time = 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == (pair % 2 == 0)) {
        reference();
        ref_time = seconds_since(start);
      } else {
        ours();
        ours_time = seconds_since(start);
      }
    }
    if (pair == 0) continue;
    ratios.push_back(ours_time / ref_time);
    ours_times.push_back(ours_time);
    ref_times.push_back(ref_time);
  }
  const double ratio = median(ratios);
  std::printf("%-14s ours/reference = %.2f  (ours %.2f ms, reference %.2f ms, medians of %d pairs)\n", name, ratio,
              median(ours_times) * 1e3, median(ref_times) * 1e3, kPairs);
  std::printf("%-14s target ours/reference <= %.2f: %s\n", name, target, ratio <= target ? "met" : "MISSED");
}

stdfs::path bench_dir() {
  if (const char* dir = std::getenv("SORVANE_BENCH_DIR")) return dir;
  if (stdfs::is_directory("/dev/shm")) return "/dev/shm";
  return stdfs::temp_directory_path();
}

// --- notes_list --------------------------------------------------------------

const ids::Uuid kUser = ids::Uuid::parse("0b6bd7e0-1c2d-4e5f-8a9b-0c1d2e3f4a5b").value();

vault::KeyBytes bench_key() {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(0x42);
  return vault::KeyBytes(bytes);
}

void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The account's notes as a person might have them: titles, a few lines of
// text, a topic and a time span, each sealed under the account's key.
void fill(const std::string& file) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.c_str(), &db), "open");
  for (std::string_view statement : notes::kNotesSchemaStatements) {
    check(db, sqlite3_exec(db, std::string(statement).c_str(), nullptr, nullptr, nullptr), "schema");
  }
  check(db, sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN", nullptr, nullptr, nullptr), "begin");
  sqlite3_stmt* insert = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO notes_local (id, revision, edited_at_ms, deleted, payload_ciphertext, "
                           "payload_nonce, dek_version, local_dirty) VALUES (?1, 3, ?2, 0, ?3, ?4, 1, 0)",
                           -1, &insert, nullptr),
        "prepare");
  const vault::KeyBytes key = bench_key();
  for (int i = 0; i < kNotes; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "0190f6c2-0000-7000-8000-%012d", i);
    notes::NotePayload p{id, "Meeting notes " + std::to_string(i),
                         "Talked about the plan for next week.\nCall back on Tuesday.\nBring the numbers.",
                         "topic_0190f6c2-0000-7000-8000-000000000001", 1'700'000'000'000 + i, 1'700'000'600'000 + i, 1};
    auto blob = focus::seal_field_plaintext(json::encode(p), key, 1, kUser, encryption::kNotePayloadLabel,
                                            vault::os_random_source());
    if (!blob) fail("sealing");
    sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, 1'700'000'000'000 + i);
    sqlite3_bind_blob(insert, 3, blob->ciphertext.data(), static_cast<int>(blob->ciphertext.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 4, blob->nonce.data(), static_cast<int>(blob->nonce.size()), SQLITE_TRANSIENT);
    check(db, sqlite3_step(insert), "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
  sqlite3_close(db);
}

// The reference: the same rows read, opened and parsed with nothing between.
std::size_t raw_list(sqlite3* db, sqlite3_stmt* select) {
  const vault::KeyBytes key = bench_key();
  std::string aad(encryption::kSchemeTag);
  aad.append(reinterpret_cast<const char*>(kUser.bytes().data()), kUser.bytes().size());
  aad += encryption::kNotePayloadLabel;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::size_t listed = 0;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const auto* ct = static_cast<const unsigned char*>(sqlite3_column_blob(select, 4));
    const int ct_len = sqlite3_column_bytes(select, 4);
    const auto* nonce = static_cast<const unsigned char*>(sqlite3_column_blob(select, 5));
    std::string plain(static_cast<std::size_t>(ct_len - 16), '\0');
    int len = 0;
    if (EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, ct, ct_len - 16) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(ct + ct_len - 16)) != 1 ||
        EVP_DecryptFinal_ex(ctx, nullptr, &len) != 1) {
      fail("the reference could not open a row");
    }
    if (!json::parse(plain)) fail("the reference could not parse a row");
    ++listed;
  }
  sqlite3_reset(select);
  EVP_CIPHER_CTX_free(ctx);
  (void)db;
  return listed;
}

void bench_notes_list(const stdfs::path& dir) {
  const std::string file = (dir / "data.db").string();
  fill(file);

  async::Runtime rt({.workers = 2, .blocking_threads = 2});
  auto creds = std::make_shared<platform::MemoryCredentialStore>();
  vault::CredentialKeyStore keys(creds);
  auto vault = vault::load_vault(dir / "vault.snap", keys);
  if (!vault->vault_store_dek(kUser, 1, bench_key())) fail("storing the key");
  auto transport = transport::new_http_auth_transport_unobserved("http://127.0.0.1:9", std::chrono::seconds(1),
                                                                 std::chrono::seconds(1));
  auto km = std::make_shared<encryption::KeyManager>(transport, vault, kUser, rt.blocking());
  if (!async::run_test(rt, [&] { return km->on_login_offline(); })) fail("no active key");
  db::Pool pool(rt.blocking(), {.open = {.path = file}, .max_connections = 4});
  auto clock = std::make_shared<async::SystemClock>();
  auto slot = std::make_shared<notes::NotesStateSlot>();
  async::run_test(rt, [&]() -> asio::awaitable<void> {
    co_await slot->publish(notes::NotesContextGeneric{{pool, std::make_shared<focus::EncryptionAdapter>(km, kUser)},
                                                      sync::new_sync_signals(), clock,
                                                      std::make_shared<notes::NoteIds>(clock)});
  });

  sqlite3* raw = nullptr;
  check(raw, sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), "open");
  sqlite3_stmt* select = nullptr;
  check(raw, sqlite3_prepare_v2(raw, "SELECT * FROM notes_local WHERE deleted = 0 ORDER BY id", -1, &select, nullptr),
        "prepare");

  compare(
      "notes_list", 1.0 / 0.6,
      [&] {
        auto views = async::run_test(rt, [&] { return notes::notes_list(slot, nullptr); });
        if (!views || views->size() != static_cast<std::size_t>(kNotes) || views->front().placeholder) {
          fail("our list is not the expected one");
        }
      },
      [&] {
        if (raw_list(raw, select) != static_cast<std::size_t>(kNotes)) fail("the reference listed another count");
      });
  sqlite3_finalize(select);
  sqlite3_close(raw);
}

// --- stream frames -----------------------------------------------------------

// What the pages receive: each event written as a bridge line, counted.
class PageLines final : public platform::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string_view>, const json::Value& payload) override {
    line_.clear();
    line_ += R"({"event":)";
    json::append_quoted(line_, event);
    line_ += R"(,"window":null,"payload":)";
    json::write(line_, payload);
    line_ += "}\n";
    bytes_ += line_.size();
    std::lock_guard lock(mutex_);
    if (++lines_ >= expected_) done_.notify_all();
  }
  void expect(std::size_t n) {
    std::lock_guard lock(mutex_);
    lines_ = 0;
    expected_ = n;
  }
  void wait() {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::seconds(120), [&] { return lines_ >= expected_; })) {
      fail("the stream's lines did not all come");
    }
  }

 private:
  std::string line_;
  std::size_t bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t lines_ = 0;
  std::size_t expected_ = 0;
};

using Item = std::expected<sse::SseFrame, sse::SseStreamError>;

class QueuedFrames final : public notification::FrameStream {
 public:
  explicit QueuedFrames(async::Receiver<Item> items) : items_(std::move(items)) {}
  asio::awaitable<Item> next() override {
    auto item = co_await items_.receive();
    if (!item) co_return std::unexpected(sse::SseStreamError{});
    co_return std::move(*item);
  }

 private:
  async::Receiver<Item> items_;
};

// One connection whose frames the benchmark feeds.
class FeedOpener final : public notification::StreamOpener {
 public:
  asio::awaitable<std::expected<std::unique_ptr<notification::FrameStream>, sse::SseStreamError>> open(
      std::string) override {
    co_return std::make_unique<QueuedFrames>(std::move(receiver_));
  }
  async::Channel<Item> channel = async::Channel<Item>::create(kFrames * 2 + 16);
  async::Receiver<Item> receiver_ = std::move(channel.receiver);
};

class NoTokens final : public notification::NotifTokenSource {
 public:
  asio::awaitable<std::expected<std::string, std::string>> access_token() override { co_return std::string("t"); }
  asio::awaitable<bool> refresh_rejected(std::string) override { co_return false; }
};

std::vector<sse::SseFrame> frames() {
  std::vector<sse::SseFrame> out;
  for (int i = 0; i < kFrames; ++i) {
    const auto id = static_cast<std::uint64_t>(i + 1);
    switch (i % 3) {
      case 0:
        out.push_back({id, "notification",
                       R"({"id":"0190f6c2-0000-7000-8000-)" + std::to_string(100000000000 + i) +
                           R"(","type":"system","title":"Weekly summary","body":"You focused 12 hours this week, )"
                           R"(2 more than last week.","is_read":false,"action_state":"not_actionable",)"
                           R"("created_at":"2025-01-06T09:00:00Z","payload_json":"{\"hours\":12}"})"});
        break;
      case 1:
        out.push_back({id, "reward_granted",
                       R"({"grants":[{"id":"g)" + std::to_string(i) +
                           R"(","currency_code":"coin","amount":5,"reason":"focus_session"}],"source":"focus"})"});
        break;
      default:
        out.push_back({id, "room_update",
                       R"({"room_id":"0190f6c2-0000-7000-8000-000000000777","members":[{"user_id":"u1","focus":true},)"
                       R"({"user_id":"u2","focus":false}],"updated_at":1736150400000})"});
        break;
    }
  }
  return out;
}

void bench_stream_frames() {
  async::Runtime rt({.workers = 2});
  PageLines pages;
  platform::Shell app(pages, rt.executor());
  session::AuthSessionLeaseRegistry leases{session::AuthLifecycleWord()};
  auto write = leases.begin_identity_write(std::nullopt);
  if (!write || !leases.record_authenticated_epoch(write->auth_epoch, write->transition, write->auth_epoch)) {
    fail("no session");
  }
  auto lease = leases.publish_runtime_lease(app, write->auth_epoch, kUser.to_string());
  if (!lease) fail("no lease");
  const std::vector<sse::SseFrame> input = frames();

  // Each run is one connection of a fresh stream: all frames, then the
  // lines they make (one per frame, two for a reward).
  std::size_t expected_lines = input.size() + 1;  // and "user:connected"
  for (const auto& f : input) expected_lines += f.event == "reward_granted" ? 1 : 0;
  // The connections are filled before the clock runs: copying the input is
  // the feed's work, not the stream's.
  std::vector<std::shared_ptr<FeedOpener>> connections;
  for (int run = 0; run <= kPairs; ++run) {
    auto opener = std::make_shared<FeedOpener>();
    for (const auto& f : input) {
      if (!opener->channel.sender.try_send(f)) fail("feeding the stream");
    }
    connections.push_back(std::move(opener));
  }
  auto ours = [&] {
    if (connections.empty()) fail("more runs than connections");
    auto opener = std::move(connections.back());
    connections.pop_back();
    notification::UserSseSlot slot;
    auto clock = std::make_shared<async::SystemClock>();
    auto env = std::make_shared<const notification::UserStreamEnv>(notification::UserStreamEnv{
        "http://svc", clock, [opener] { return opener; }, std::make_shared<notification::RealtimeResumeSignal>(clock),
        {}, notification::stand_in_user_stream_hooks()});
    notification::NotifCmdContextGeneric ctx{nullptr, std::make_shared<NoTokens>(), lease->user_id,
                                             {lease->auth_epoch, lease->lease_id}, lease->commit_gate,
                                             lease->cancel.child(), env};
    pages.expect(expected_lines);
    if (!async::run_test(rt, [&] {
          return notification::replace_user_sse_runtime(slot, lease->commit_gate,
                                                        notification::user_sse_factory(&app, ctx));
        })) {
      fail("the stream was not installed");
    }
    pages.wait();
    async::run_test(rt, [&]() -> asio::awaitable<void> {
      auto runtime = co_await slot.take();
      runtime->cancel.cancel();
      co_await runtime->task.wait();
    });
  };
  auto reference = [&] {
    std::size_t parsed = 0;
    for (const auto& f : input) parsed += json::parse(f.data) ? 1 : 0;
    if (parsed != input.size()) fail("the reference could not parse a frame");
  };
  compare("stream frames", 2.5, ours, reference);
}

}  // namespace

int main() {
  std::string pattern = (bench_dir() / "sorvane-bench-notes-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  const stdfs::path dir = pattern;
  bench_notes_list(dir);
  bench_stream_frames();
  stdfs::remove_all(dir);
  return 0;
}
