// Recording a finished focus phase, and the history commands that read it.

#include "feature/toolbox/session.hpp"

#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/engine/clock.hpp"
#include "feature/toolbox/testing.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;

constexpr std::string_view kSession = "0190f3a2-7b1c-7def-8a00-1234567890ab";
constexpr std::string_view kLink = "0190f3a2-7b1c-7def-8a00-000000000001";
constexpr std::string_view kBlock = "0190f3a2-7b1c-7def-8a00-0000000000b1";

class SessionTest : public ToolboxTest {
 protected:
  SessionRecording recording(std::string label = "Deep work") {
    SessionRecording r{.pool = *pool_, .cipher = cipher_, .sync = signals_};
    r.input.label = std::move(label);
    r.input.duration_minutes = 25;
    r.input.elapsed_seconds = 1500;
    r.input.started_at_ms = 1000;
    r.input.completed_at_ms = 1'501'000;
    r.focused_seconds = 1200;
    r.edited_at_ms = 1'501'000;
    return r;
  }
  std::expected<RecordedSession, std::string> record(SessionRecording r) {
    return run([&] { return record_pomodoro_session(std::move(r)); });
  }
  SessionPayload payload_of(std::string_view id) {
    auto p = read_payload<SessionPayload>(open(*row(ToolboxKind::sessions, id), encryption::kToolboxSessionPayloadLabel));
    EXPECT_TRUE(p);
    return p ? *p : SessionPayload{};
  }
  void pending(std::string_view session = kSession, std::string_view link = kLink, std::string_view block = kBlock) {
    ASSERT_TRUE(exec_script("INSERT INTO calendar_pending_focus_origins VALUES ('" + std::string(session) + "','" +
                            std::string(link) + "','" + std::string(block) + "','mut',7,x'01',x'02',1)"));
  }
  std::int64_t count(std::string_view table) {
    return query<std::int64_t>("SELECT COUNT(*) FROM " + std::string(table))[0];
  }
  SessionRecording linked_recording() {
    SessionRecording r = recording();
    r.session_id = std::string(kSession);
    r.origin = CalendarFocusOrigin{std::string(kSession), std::string(kLink), std::string(kBlock)};
    return r;
  }
};

TEST_F(SessionTest, APlainRecordingGetsANewIdAndItsPayload) {
  SessionRecording r = recording();
  r.focused_seconds = 9999;
  auto done = record(r);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->linked);
  const auto id = ids::Uuid::parse(done->session_id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), done->session_id);
  EXPECT_EQ(id->bytes()[6] >> 4, 7) << "a version 7 id";
  const SyncRow stored = *row(ToolboxKind::sessions, done->session_id);
  EXPECT_EQ(stored.local_dirty, 1);
  EXPECT_EQ(stored.edited_at_ms, 1'501'000);
  const std::string text = open(stored, encryption::kToolboxSessionPayloadLabel);
  EXPECT_EQ(text, R"({"id":")" + done->session_id +
                      R"(","schema":1,"label":"Deep work","preset_name":null,"duration_minutes":25,)"
                      R"("elapsed_seconds":1500,"focused_seconds":1500,"started_at_ms":1000,"completed_at_ms":1501000})");
  EXPECT_TRUE(signals_->take_changed());

  r.focused_seconds = -5;
  r.input.elapsed_seconds = -3;  // a clock that stepped back
  const SessionPayload negative = payload_of(record(r)->session_id);
  EXPECT_EQ(negative.elapsed_seconds, 0);
  EXPECT_EQ(negative.focused_seconds, 0);
}

TEST_F(SessionTest, PayloadSizeLimit) {
  // The JSON around a label of n bytes.
  const std::size_t around = serialize_session_payload(SessionPayload{std::string(36, 'x'), 1, "", std::nullopt, 25,
                                                                      1500, 1200, 1000, 1'501'000, std::nullopt, {}})
                                 .size();
  EXPECT_TRUE(record(recording(std::string(kMaxPayloadBytes - around, 'l'))));
  auto too_big = record(recording(std::string(kMaxPayloadBytes - around + 1, 'l')));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "session payload 超过密文尺寸上限");
}

TEST_F(SessionTest, CalendarOrigins) {
  struct Case {
    const char* name;
    bool item_live;
    bool pending_row;
    bool linked;
  };
  const Case cases[] = {
      {"promoted", true, true, true},
      {"work block deleted", false, true, false},
      {"pending row gone", true, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(exec_script("DELETE FROM toolbox_sessions_local; DELETE FROM calendar_items_local; "
                            "DELETE FROM calendar_focus_links_local; DELETE FROM calendar_pending_focus_origins;"));
    put_item(kBlock, R"({"kind":"work_block","status":"planned"})", !c.item_live);
    if (c.pending_row) pending();
    auto done = record(linked_recording());
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(done->linked, c.linked) << c.name;
    EXPECT_EQ(count("calendar_pending_focus_origins"), 0) << c.name;
    EXPECT_EQ(count("calendar_focus_links_local"), c.linked ? 1 : 0) << c.name;
    EXPECT_TRUE(row(ToolboxKind::sessions, kSession)) << c.name;
  }
  const auto link = query<std::string, std::string, std::string, std::int64_t, db::Blob>(
      "SELECT id, parent_id, secondary_id, local_dirty, payload_ciphertext FROM calendar_focus_links_local");
  EXPECT_TRUE(link.empty());
}

TEST_F(SessionTest, APromotedLinkCopiesThePendingRow) {
  put_item(kBlock, R"({"kind":"work_block","status":"planned"})");
  pending();
  ASSERT_TRUE(record(linked_recording()));
  const auto link = query<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t, db::Blob>(
      "SELECT id, parent_id, secondary_id, mutation_id, edited_at_ms, local_dirty, payload_ciphertext FROM "
      "calendar_focus_links_local");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0], (std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::int64_t, db::Blob>{
                         std::string(kLink), std::string(kBlock), std::string(kSession), "mut", 7, 1, db::Blob{1}}));
}

TEST_F(SessionTest, AnExistingSessionFailsAndTheWholeTransactionRollsBack) {
  put_item(kBlock, R"({"kind":"work_block","status":"planned"})");
  SessionRecording plain = recording();
  plain.session_id = std::string(kSession);
  ASSERT_TRUE(record(plain));
  pending();
  auto again = record(linked_recording());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("session 本地落库失败: ")) << again.error();
  EXPECT_EQ(count("calendar_pending_focus_origins"), 1);
  EXPECT_EQ(count("calendar_focus_links_local"), 0);
}

TEST_F(SessionTest, GivenIdsAreCheckedAndKeptAsGiven) {
  SessionRecording r = recording();
  r.session_id = "{0190F3A2-7B1C-7DEF-8A00-1234567890AB}";
  auto done = record(r);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->session_id, "{0190F3A2-7B1C-7DEF-8A00-1234567890AB}");
  EXPECT_TRUE(row(ToolboxKind::sessions, "{0190F3A2-7B1C-7DEF-8A00-1234567890AB}"));
  r.session_id = "not-a-uuid";
  EXPECT_EQ(record(r).error(), "session id 必须是 UUID");
  SessionRecording mismatched = linked_recording();
  mismatched.session_id = std::string(kLink);
  EXPECT_EQ(record(mismatched).error(), "calendar origin 与 session id 不一致");
  SessionRecording missing = linked_recording();
  missing.session_id.reset();
  EXPECT_EQ(record(missing).error(), "calendar origin 与 session id 不一致");
}

class SessionHistoryTest : public SessionTest {
 protected:
  // A session completed at `completed`, its row edited at `edited`.
  std::string add(std::int64_t completed, std::int64_t edited, std::int64_t focused = 59, std::string id = {}) {
    SessionRecording r = recording();
    r.input.completed_at_ms = completed;
    r.focused_seconds = focused;
    r.edited_at_ms = edited;
    if (!id.empty()) r.new_id = id;
    auto done = record(r);
    EXPECT_TRUE(done);
    return done->session_id;
  }
};

TEST_F(SessionHistoryTest, TodayIsTheUtc8DayNewestFirst) {
  const std::int64_t day = day_start_ms_utc8({2024, 3, 15});
  set_now(day + kDayMs - 1);
  const std::string a = add(day, day, 50, "b");
  const std::string b = add(day + 5000, day + 5000, 70);
  const std::string same = add(day, day, 0, "a");
  add(day - 1, day - 1);                      // yesterday
  add(day + kDayMs, day + kDayMs);            // tomorrow
  auto today = run([&] { return toolbox_sessions_today(slot_, nullptr, std::string(kUser)); });
  ASSERT_TRUE(today);
  ASSERT_EQ(today->sessions.size(), 3u);
  EXPECT_EQ(today->sessions[0].id, b);
  EXPECT_EQ(today->sessions[1].id, same) << "equal completion: by id";
  EXPECT_EQ(today->sessions[2].id, a);
  EXPECT_EQ(json::encode(today->stats), R"({"count":3,"plan_minutes":75,"focused_minutes":2})");
  ASSERT_TRUE(exec_script("DELETE FROM toolbox_sessions_local"));
  EXPECT_EQ(json::encode(*run([&] { return toolbox_sessions_today(slot_, nullptr, std::string(kUser)); })),
            R"({"sessions":[],"stats":{"count":0,"plan_minutes":0,"focused_minutes":0}})");
}

TEST_F(SessionHistoryTest, RangeBounds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t from = 1'000'000;
  add(from, from);
  add(from + 100, from + 100 + 49 * 3'600'000LL);  // its row edited 49 hours after the window
  add(from + 200, from + 200);
  auto range = [&](std::int64_t a, std::int64_t b) {
    return run([&] { return toolbox_sessions_range(slot_, nullptr, std::string(kUser), {a, b}); });
  };
  EXPECT_EQ(range(from, from + 1)->size(), 1u);
  EXPECT_EQ(range(from, from + 200)->size(), 1u) << "the end is excluded, the late row is not read";
  EXPECT_TRUE(range(from, from + 2'764'800'000));
  for (auto [a, b] : {std::pair{from, from}, std::pair{from, from + 2'764'800'001}, std::pair{-kMax, kMax}}) {
    auto refused = range(a, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "时间范围须为 1 毫秒到 32 天");
  }
  EXPECT_TRUE(range(kMax - 1000, kMax)) << "the row bound saturates";
}

}  // namespace
}  // namespace sorvane::toolbox
