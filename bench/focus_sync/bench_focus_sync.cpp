// The upload push of focus records: 5,000 pending rows read, sent to the
// service double (started here, as the end-to-end tests start it) and
// confirmed row by row, against a bare unary call of the very request the
// push sent, with the same reply, in the same run. Rounds alternate the two
// so that load from elsewhere falls on both alike. Printed: the median and
// the slowest push (target: at most 1 s) and ours over the bare call's time.
//
// Without the double it stops with an error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/focus_db.hpp"
#include "../support/stats.hpp"
#include "feature/focus/sync/push.hpp"
#include "feature/records/db/day_rollup.hpp"
#include "kernel/async/runtime.hpp"
#include "kernel/async/testing.hpp"
#include "kernel/transport/unary_call.hpp"
#include "sorvane/v1/focus_service.pb.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace {

namespace asio = boost::asio;
using namespace sorvane;
using Clock = std::chrono::steady_clock;
using Reply = std::expected<v1::SyncSnapshotResponse, transport::TransportError>;

constexpr int kRows = 5000;
constexpr int kRounds = 7;
constexpr char kDevice[] = "aaaaaaaa-0000-4000-8000-000000000001";

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_focus_sync cannot run: %s\n", what.c_str());
  return 1;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string event_id(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "01900000-0000-7000-8000-%012x", static_cast<unsigned>(i));
  return id;
}

}  // namespace

int main() {
  auto service = test::FakeService::start();
  if (!service) return fail("the service double did not start: " + service.error());
  // The service's answer to a whole batch: every record accepted.
  std::string accepted;
  for (int i = 0; i < kRows; ++i) accepted += (i ? ",\"" : "\"") + event_id(i) + "\"";
  auto scripted = service->script("sorvane.v1.FocusService/SyncSnapshot",
                                  R"({"message": {"nextCursor": "c1", "acceptedEventIds": [)" + accepted + "]}}");
  if (!scripted) return fail("scripting the double failed: " + scripted.error());

  async::Runtime rt;
  auto opened = bench::open_focus_bench_db(rt, "bench-focus-sync");
  if (!opened) return fail(opened.error());
  db::Connection& side = *opened->side;

  // Five thousand pending records of the last hours, sealed fields of the
  // usual sizes, all inside the upload window.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  auto seeded = side.run_blocking([&](db::Connection& c) -> db::Result<void> {
    auto tx = SORVANE_TRY(c.begin(db::TxMode::immediate));
    for (int a = 0; a < 40; ++a) {
      SORVANE_TRY(c.exec("INSERT INTO app_meta VALUES (?1, ?1, 't')", "app" + std::to_string(a) + ".exe"));
    }
    const db::Blob title(64, 0x5a), document(32, 0x5b), nonce(24, 0x01);
    for (int i = 0; i < kRows; ++i) {
      const std::int64_t start = now - 3'600'000 - std::int64_t{i} * 10'000;
      SORVANE_TRY(c.exec(
          "INSERT INTO app_usages (id, client_event_id, device_id, bundle_id, started_at, ended_at, "
          "duration_seconds, duration_ms, window_title_ciphertext, window_title_nonce, document_name_ciphertext, "
          "document_name_nonce, dek_version, local_dirty, created_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, 8, 8000, ?6, "
          "?7, ?8, ?7, 1, 1, ?4)",
          event_id(i), std::string(kDevice), "app" + std::to_string(i % 40) + ".exe",
          records::format_utc_ms_text(start), records::format_utc_ms_text(start + 8000), title, nonce, document));
    }
    return tx.commit();
  });
  if (!seeded) return fail(seeded.error().to_string());
  auto reset = [&] {
    return side.run_blocking([](db::Connection& c) {
      return c.execute("UPDATE app_usages SET local_dirty = 1, last_sync_attempt_at = NULL; DELETE FROM meta WHERE key = 'focus_sync_cursor'");
    });
  };

  std::shared_ptr<const transport::HttpAuthTransport> transport =
      transport::new_http_auth_transport_unobserved(service->base_url(), std::chrono::seconds(5), std::chrono::seconds(30));
  std::optional<v1::SyncSnapshotRequest> sent;
  focus::sync::PushContext ctx{
      .pool = opened->pool,
      .batch_size = kRows,
      .device_id = kDevice,
      .access_token = []() -> asio::awaitable<std::optional<std::string>> { co_return std::string("bench-access-token"); },
      .call = [&](v1::SyncSnapshotRequest r, std::string token) -> asio::awaitable<Reply> {
        if (!sent) sent = r;
        co_return co_await transport::unary_call<v1::FocusService::SyncSnapshot>(transport, r, token);
      },
      .rewards = [](std::vector<v1::RewardGrant>) { return true; },
      .status = nullptr,
      .clock = nullptr};

  std::vector<double> push_ms, bare_ms;
  for (int round = 0; round < kRounds; ++round) {
    if (auto r = reset(); !r) return fail(r.error().to_string());
    auto t = Clock::now();
    auto pushed = async::run_test(rt, focus::sync::push_usage_snapshot(ctx));
    push_ms.push_back(ms_since(t));
    if (!pushed) return fail("the push failed");
    if (pushed->counts.accepted != kRows) {
      return fail("the push confirmed " + std::to_string(pushed->counts.accepted) + " of " + std::to_string(kRows) + " rows");
    }
    if (!sent || sent->records.size() != kRows) return fail("the push did not send the whole batch");
    t = Clock::now();
    auto bare = async::run_test(rt, [&]() -> asio::awaitable<Reply> {
      co_return co_await transport::unary_call<v1::FocusService::SyncSnapshot>(transport, *sent, "bench-access-token");
    });
    bare_ms.push_back(ms_since(t));
    if (!bare || bare->accepted_event_ids.size() != kRows) return fail("the bare call failed");
  }
  const double slowest = *std::max_element(push_ms.begin(), push_ms.end());
  std::printf("push of %d pending rows to the double: median %.1f ms, slowest %.1f ms (target <= 1000 ms)\n", kRows,
              bench::median(push_ms), slowest);
  std::printf("push / bare unary call of the same request: %.2f  (bare call median %.1f ms, request %zu records)\n",
              bench::median(push_ms) / bench::median(bare_ms), bench::median(bare_ms), sent->records.size());

  opened->close(rt);
  return 0;
}
