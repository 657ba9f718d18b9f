// Starting a focus run for a calendar work block: every refusal, and what it
// leaves in the pending table.

#include <gtest/gtest.h>

#include "feature/toolbox/db/queries.hpp"
#include "feature/toolbox/engine/pomodoro.hpp"
#include "feature/toolbox/testing.hpp"

namespace sorvane::toolbox {
namespace {

using namespace testing;

constexpr std::string_view kBlock = "0190f3a2-7b1c-7def-8a00-0000000000b1";
constexpr std::string_view kSession = "0190f3a2-7b1c-7def-8a00-1234567890ab";
constexpr std::string_view kPlanned = R"({"kind":"work_block","status":"planned"})";

class CalendarStartTest : public ToolboxTest {
 protected:
  CalendarStartTest() {
    put_item(kBlock, kPlanned);
    stale_pending();
  }
  void stale_pending() {
    EXPECT_TRUE(exec_script("INSERT INTO calendar_pending_focus_origins VALUES "
                            "('0190f3a2-0000-7000-8000-000000000000','l0','b0','m',1,x'01',x'02',1)"));
  }
  CmdResult<CalendarStartReply> start(std::string block = std::string(kBlock),
                                      std::string session = std::string(kSession),
                                      std::string expected = std::string(kUser)) {
    return run([&] {
      return toolbox_pomodoro_start_for_calendar(std::ref(shell_), slot_, ports_, nullptr, expected, {block, session});
    });
  }
  std::int64_t pending() { return query<std::int64_t>("SELECT COUNT(*) FROM calendar_pending_focus_origins")[0]; }
};

// A calendar whose item decoding runs a step of the test first.
class HookedCalendar final : public CalendarPort {
 public:
  explicit HookedCalendar(std::shared_ptr<FakeCalendar> inner) : inner_(std::move(inner)) {}
  std::function<void()> before_decode;
  boost::asio::awaitable<std::optional<CalendarContextView>> read_context() override { return inner_->read_context(); }
  boost::asio::awaitable<std::optional<CalendarRuntimeView>> runtime() override { return inner_->runtime(); }
  boost::asio::awaitable<std::expected<std::optional<ItemPayload>, cmd_ctx::CmdError>> decode_item_payload(
      const CalendarContextView& c, encryption::AccessToken t, const CalendarRecordRow& r) override {
    if (before_decode) before_decode();
    return inner_->decode_item_payload(c, std::move(t), r);
  }

 private:
  std::shared_ptr<FakeCalendar> inner_;
};

TEST_F(CalendarStartTest, StartsAndAnswersTheIdAsSent) {
  const std::string upper = "0190F3A2-7B1C-7DEF-8A00-1234567890AB";
  auto r = start(std::string(kBlock), upper);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::encode(*r), R"({"os_permission_granted":true,"focus_session_id":")" + upper + R"("})");
  EXPECT_EQ(pending(), 1) << "the stale row went first";
  const auto origin = core().origin;
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->focus_session_id, upper);
  EXPECT_TRUE(core().pomodoro.is_running);
  EXPECT_EQ(events_.count("toolbox:timer"), 1u);
  const auto stored = query<std::string, std::string, db::Blob, db::Blob, std::int64_t>(
      "SELECT focus_link_id, work_block_id, payload_ciphertext, payload_nonce, dek_version FROM "
      "calendar_pending_focus_origins");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<0>(stored[0]), origin->focus_link_id);
  // Sealed as a focus-link record under its own id.
  const std::string label = encryption::calendar_payload_label("calendar_focus_links_local", origin->focus_link_id);
  auto opened = run(
      [&] { return cipher_->decrypt_field(std::get<2>(stored[0]), std::get<3>(stored[0]), label, std::nullopt, 1); });
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened, R"({"schema":1,"focus_session_id":")" + upper + R"(","work_block_id":")" + std::string(kBlock) +
                         R"(","linked_at_ms":)" + std::to_string(now()) + "}");

  EXPECT_EQ(start().error().code, "invalid_state") << "a second start meets the running pomodoro";
  ASSERT_TRUE(run([&] { return toolbox_pomodoro_reset(std::ref(shell_), slot_, std::string(kUser)); }));
  EXPECT_EQ(pending(), 0) << "reset drops the pending link";
  EXPECT_FALSE(core().origin);
}

struct Refusal {
  const char* name;
  std::function<void(CalendarStartTest&)> arrange;
  std::string block, session, expected;
  const char* error;
  std::int64_t pending_after;
};

TEST_F(CalendarStartTest, EveryRefusalAndWhatItLeaves) {
  const std::string b(kBlock), s(kSession), u(kUser);
  const std::string other_block = "0190f3a2-7b1c-7def-8a00-0000000000b2";
  auto item = [](std::string id, std::string json, bool deleted = false) {
    return [=](CalendarStartTest& t) { t.put_item(id, json, deleted); };
  };
  const Refusal cases[] = {
      {"block not a uuid", {}, "x", s, u, "invalid_argument work_block_id 必须是 UUID", 1},
      {"session not a uuid", {}, b, "x", u, "invalid_argument focus_session_id 必须是 UUID", 1},
      {"pomodoro running", [](CalendarStartTest& t) { t.engine_->with_core([](EngineCore& c) { c.pomodoro.is_running = true; }); },
       b, s, u, "invalid_state 当前计时状态不允许该操作", 1},
      {"in a break", [](CalendarStartTest& t) { t.engine_->with_core([](EngineCore& c) { c.pomodoro.phase = Phase::short_break; }); },
       b, s, u, "invalid_state 当前计时状态不允许该操作", 1},
      {"session id used",
       [](CalendarStartTest& t) {
         EXPECT_TRUE(t.exec_script("INSERT INTO toolbox_sessions_local (id, edited_at_ms, deleted) VALUES ('" +
                                   std::string(kSession) + "', 1, 1)"));
       },
       b, s, u, "invalid_argument focus_session_id 已被使用", 1},
      {"pending table unusable", [](CalendarStartTest& t) { EXPECT_TRUE(t.exec_script("CREATE TRIGGER no_del BEFORE DELETE ON calendar_pending_focus_origins BEGIN SELECT RAISE(ABORT, 'no'); END")); },
       b, s, u, "internal", 1},
      {"no calendar", [](CalendarStartTest& t) { t.calendar_->context.reset(); }, b, s, u,
       "not_ready calendar feature 未就绪（未登录或 Context 未注入）", 0},
      {"calendar of another user", [](CalendarStartTest& t) { t.calendar_->context->user_id = ids::new_uuid_v4(); },
       b, s, u, "not_ready calendar feature 未就绪（未登录或 Context 未注入）", 0},
      {"calendar session ended", [](CalendarStartTest& t) { t.calendar_->context->session_current = [] { return false; }; },
       b, s, u, "not_ready calendar feature 未就绪（未登录或 Context 未注入）", 0},
      {"expected user in another spelling", {}, b, s, "0B6BD7E0-1C2D-4E5F-8A9B-0C1D2E3F4A5B",
       "not_ready calendar feature 未就绪（未登录或 Context 未注入）", 0},
      {"calendar on another database",
       [](CalendarStartTest& t) {
         t.calendar_->context->pool = db::Pool(t.rt_.blocking(), db::PoolOptions{.open = {.path = t.dir_.file("o.db")}});
       },
       b, s, u, "not_ready calendar feature 未就绪（未登录或 Context 未注入）", 0},
      {"no such block", {}, other_block, s, u, "not_found 关联的工作块不存在", 0},
      {"deleted block", item(other_block, std::string(kPlanned), true), other_block, s, u, "not_found 关联的工作块不存在", 0},
      {"block in upper case", {}, "0190F3A2-7B1C-7DEF-8A00-0000000000B1", s, u, "not_found 关联的工作块不存在", 0},
      {"no payload",
       [](CalendarStartTest& t) {
         EXPECT_TRUE(t.exec_script("UPDATE calendar_items_local SET payload_nonce = NULL"));
       },
       b, s, u, "invalid_argument 关联的工作块无法读取", 0},
      {"an appointment", item(other_block, R"({"kind":"appointment","status":"planned"})"), other_block, s, u,
       "invalid_argument 只能从未完成的单次工作块开始专注", 0},
      {"completed", item(other_block, R"({"kind":"work_block","status":"completed"})"), other_block, s, u,
       "invalid_argument 只能从未完成的单次工作块开始专注", 0},
      {"repeating", item(other_block, R"({"kind":"work_block","status":"planned","recurrence_rule":"FREQ=DAILY"})"),
       other_block, s, u, "invalid_argument 只能从未完成的单次工作块开始专注", 0},
      {"session already linked",
       [](CalendarStartTest& t) {
         EXPECT_TRUE(t.exec_script("INSERT INTO calendar_focus_links_local (id, secondary_id, mutation_id, edited_at_ms) "
                                   "VALUES ('l', '" + std::string(kSession) + "', 'm', 1)"));
       },
       b, s, u, "invalid_argument focus_session_id 已被关联", 0},
      {"20,000 live links",
       [](CalendarStartTest& t) {
         EXPECT_TRUE(t.exec_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                   "INSERT INTO calendar_focus_links_local (id, secondary_id, mutation_id, edited_at_ms) "
                                   "SELECT 'l' || i, 's' || i, 'm', 1 FROM n"));
       },
       b, s, u, "invalid_argument 专注关联已达到本机安全上限", 0},
      {"pending insert fails",
       [](CalendarStartTest& t) {
         EXPECT_TRUE(t.exec_script("CREATE TRIGGER no_ins BEFORE INSERT ON calendar_pending_focus_origins BEGIN SELECT "
                                   "RAISE(ABORT, 'no'); END"));
       },
       b, s, u, "internal", 0},
  };
  for (const Refusal& c : cases) {
    ASSERT_TRUE(exec_script("DROP TRIGGER IF EXISTS no_del; DROP TRIGGER IF EXISTS no_ins; "
                            "DELETE FROM calendar_pending_focus_origins; DELETE FROM calendar_focus_links_local; "
                            "DELETE FROM toolbox_sessions_local; DELETE FROM calendar_items_local;"));
    put_item(kBlock, kPlanned);
    stale_pending();
    engine_->with_core([](EngineCore& core) { core = engine_core_from_config(TimerConfig{}); });
    calendar_->context = CalendarContextView{kUserId, *pool_, cipher_, [] { return true; }, nullptr};
    if (c.arrange) c.arrange(*this);
    auto r = start(c.block, c.session, c.expected);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE((r.error().code + " " + r.error().message).starts_with(c.error)) << c.name << ": " << r.error().message;
    EXPECT_EQ(pending(), c.pending_after) << c.name;
    EXPECT_FALSE(core().pomodoro.is_running && !std::string_view(c.name).starts_with("pomodoro")) << c.name;
  }
  EXPECT_EQ(events_.count("toolbox:timer"), 0u);
}

TEST_F(CalendarStartTest, ALateRefusalUndoesTheStart) {
  auto hooked = std::make_shared<HookedCalendar>(calendar_);
  ports_->update([&](ToolboxPortSet& p) { p.calendar = hooked; });

  // Another start wins the pomodoro while the block is being read.
  hooked->before_decode = [&] { engine_->with_core([&](EngineCore& c) { start_pomodoro(c, 1); }); };
  EXPECT_EQ(start().error().code, "invalid_state");
  EXPECT_EQ(pending(), 0);
  EXPECT_FALSE(core().origin);

  // The session ends while the block is being read.
  engine_->with_core([](EngineCore& c) { c = engine_core_from_config(TimerConfig{}); });
  hooked->before_decode = [&] { sign_out(); };
  EXPECT_EQ(start().error().code, "not_ready");
  EXPECT_EQ(pending(), 0);
  EXPECT_FALSE(core().pomodoro.is_running);
  EXPECT_FALSE(core().origin);
  EXPECT_EQ(events_.count("toolbox:timer"), 0u);
}

}  // namespace
}  // namespace sorvane::toolbox
