#include "lib/router/command.hpp"
#include "lib/router/test_shell.hpp"

#include "kernel/async/slot.hpp"
#include "kernel/cmd_ctx/cmd_error.hpp"
#include "kernel/json/codec.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace sorvane::router {
namespace {

using testing::TestShell;
using Awaitable = boost::asio::awaitable<std::expected<void, cmd_ctx::CmdError>>;

// Stand-ins for registered states and argument types of real commands.
struct CalendarSlot {
  async::Slot<int> slot;
};
struct AuthStand {};
struct RoomSlot {};
struct StampSlot {};
struct NeverRegistered {};

struct JoinRoomArgs {
  std::string room_id;
};
constexpr auto json_form(json::Tag<JoinRoomArgs>) {
  return json::record<JoinRoomArgs>("JoinRoomArgs", json::field<&JoinRoomArgs::room_id>("roomId"));
}

// A reply whose writer fails, and an error whose conversion fails.
struct Unwritable {};
std::expected<void, std::string> write_reply(std::string& out, const Unwritable&) {
  out += "{\"partial\":";
  return std::unexpected("key must be a string");
}
struct Unconvertible {};
std::expected<json::Value, std::string> to_value(const Unconvertible&) {
  return std::unexpected("error value could not be built");
}

struct Receipt {
  std::string report_id;
  std::optional<std::string> created_at;
};
constexpr auto json_form(json::Tag<Receipt>) {
  return json::record<Receipt>("Receipt", json::field<&Receipt::report_id>("report_id"),
                               json::field<&Receipt::created_at>("created_at"));
}

// Builds the awaitable of a body that cannot fail.
template <class T>
boost::asio::awaitable<T> ready(T value) {
  co_return value;
}

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    t.shell.windows().create("floating", false);
    t.shell.states().manage(CalendarSlot{});
    t.shell.states().manage(AuthStand{});
    t.shell.states().manage(RoomSlot{});
    t.shell.states().manage(StampSlot{});
    auto& set = *t.commands;

    set.add(task<"toolbox_config_get">(
        [this](std::shared_ptr<CalendarSlot>, std::string user) {
          ++body_runs;
          return ready(std::expected<std::string, cmd_ctx::CmdError>(user));
        },
        state<CalendarSlot>("slot"), arg<std::string>("expectedUserId")));
    set.add(task<"floating_set_topmost">(
        [](platform::Shell&, bool topmost) -> boost::asio::awaitable<std::expected<void, cmd_ctx::CodeMessageError>> {
          if (!topmost) co_return std::unexpected(cmd_ctx::CodeMessageError{"window_missing", "悬浮窗不存在"});
          co_return std::expected<void, cmd_ctx::CodeMessageError>{};
        },
        app(), arg<bool>("topmost")));
    set.add(task<"appearance_set_opacity">([](platform::Shell&, double opacity) { return ready(opacity); }, app(),
                                           arg<double>("opacity")));
    set.add(task<"floating_show">(
        [this](platform::Shell&) -> boost::asio::awaitable<void> {
          ++body_runs;
          co_return;
        },
        app()));
    set.add(task<"calendar_progress_link_list">(
        [this](std::shared_ptr<CalendarSlot>, std::shared_ptr<AuthStand>, std::string) -> Awaitable {
          ++body_runs;
          co_return std::unexpected(cmd_ctx::CmdError{"not_ready", "calendar feature 未就绪", std::nullopt});
        },
        state<CalendarSlot>("slot"), state<AuthStand>("auth"), arg<std::string>("expectedUserId")));
    set.add(task<"room_join">(
        [](std::shared_ptr<RoomSlot>, std::shared_ptr<StampSlot>, JoinRoomArgs args) { return ready(args.room_id); },
        state<RoomSlot>("slot"), state<StampSlot>("stampSlot"), arg<JoinRoomArgs>("args")));
    set.add(task<"room_create">([](std::shared_ptr<RoomSlot>, std::shared_ptr<NeverRegistered>,
                                   JoinRoomArgs) { return ready(0); },
                                state<RoomSlot>("slot"), state<NeverRegistered>("stampSlot"),
                                arg<JoinRoomArgs>("args")));
    set.add(task<"telemetry_report_error">(
        [](std::string level, std::optional<std::string> detail, std::optional<std::int32_t> count) {
          return ready(level + "|" + detail.value_or("-") + "|" + (count ? std::to_string(*count) : "-"));
        },
        arg<std::string>("level"), arg<std::optional<std::string>>("detail"),
        arg<std::optional<std::int32_t>>("count")));
    set.add(task<"safety_create_report">([](platform::Shell&) { return ready(Receipt{"r1", std::nullopt}); }, app()));
    set.add(task<"feedback_submit">([](platform::Shell&) { return ready(Unwritable{}); }, app()));
    set.add(task<"feedback_get">(
        [](platform::Shell&) { return ready(std::expected<int, Unconvertible>(std::unexpected(Unconvertible{}))); },
        app()));
    set.add(task<"notes_list">(
        [](platform::Shell&) { return ready(std::expected<json::Value, std::string>(std::unexpected("存储失败"))); },
        app()));
    set.add(task<"notes_delete">(
        [](platform::Shell&) -> boost::asio::awaitable<int> { throw std::runtime_error("before any await"); },
        app()));
    set.add(task<"notes_upsert">(
        [](platform::Shell&) -> boost::asio::awaitable<int> {
          co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
          throw std::runtime_error("after an await");
        },
        app()));
    set.add(task<"feedback_client_info">(
        [](std::string window) { return ready(window); }, window()));
  }

  TestShell t;
  std::atomic<int> body_runs{0};
};

TEST_F(Wrappers, AnswersOfTheArgumentReaders) {
  struct Case {
    const char* command;
    platform::Payload payload;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"toolbox_config_get", json::Object{},
       R"(err:"invalid args `expectedUserId` for command `toolbox_config_get`: command toolbox_config_get missing required key expectedUserId")"},
      {"toolbox_config_get", platform::BytesPayload{"abc"},
       R"(err:"invalid args `expectedUserId` for command `toolbox_config_get`: command toolbox_config_get expected a value for key expectedUserId but the IPC call used a bytes payload")"},
      {"toolbox_config_get", TestShell::args(R"({"zzz":1,"expectedUserId":"u-1","aaa":[]})"), R"(ok:"u-1")"},
      {"floating_set_topmost", TestShell::args(R"({"topmost":"yes"})"),
       R"(err:"invalid args `topmost` for command `floating_set_topmost`: invalid type: string \"yes\", expected a boolean")"},
      {"floating_set_topmost", TestShell::args(R"({"topmost":null})"),
       R"(err:"invalid args `topmost` for command `floating_set_topmost`: invalid type: null, expected a boolean")"},
      {"floating_set_topmost", TestShell::args(R"({"topmost":true})"), "ok:null"},
      {"floating_set_topmost", TestShell::args(R"({"topmost":false})"),
       R"(err:{"code":"window_missing","message":"悬浮窗不存在"})"},
      {"appearance_set_opacity", TestShell::args(R"({"opacity":1})"), "ok:1.0"},
      {"appearance_set_opacity", TestShell::args(R"({"opacity":0.85})"), "ok:0.85"},
      {"appearance_set_opacity", TestShell::args(R"({"opacity":"1"})"),
       R"(err:"invalid args `opacity` for command `appearance_set_opacity`: invalid type: string \"1\", expected f64")"},
      {"calendar_progress_link_list", TestShell::args(R"({"expectedUserId":null})"),
       R"(err:"invalid args `expectedUserId` for command `calendar_progress_link_list`: invalid type: null, expected a string")"},
      {"calendar_progress_link_list", TestShell::args(R"({"expectedUserId":"u"})"),
       R"(err:{"code":"not_ready","message":"calendar feature 未就绪","reason":null})"},
      {"room_join", json::Object{},
       R"(err:"invalid args `args` for command `room_join`: command room_join missing required key args")"},
      {"room_join", TestShell::args(R"({"args":"x"})"),
       R"(err:"invalid args `args` for command `room_join`: invalid type: string \"x\", expected struct JoinRoomArgs")"},
      {"room_join", TestShell::args(R"({"args":{"roomId":"r-9"}})"), R"(ok:"r-9")"},
      // The first argument that cannot be taken is the one reported.
      {"room_create", TestShell::args(R"({"args":5})"),
       R"(err:"command room_create needs the state `stampSlot`, which was never registered")"},
      {"telemetry_report_error", TestShell::args(R"({"level":"warn"})"), R"(ok:"warn|-|-")"},
      {"telemetry_report_error", TestShell::args(R"({"level":"warn","detail":null,"count":null})"),
       R"(ok:"warn|-|-")"},
      {"telemetry_report_error", TestShell::args(R"({"level":"warn","detail":"d","count":7})"), R"(ok:"warn|d|7")"},
      {"telemetry_report_error", TestShell::args(R"({"detail":5})"),
       R"(err:"invalid args `level` for command `telemetry_report_error`: command telemetry_report_error missing required key level")"},
      {"telemetry_report_error", TestShell::args(R"({"level":"warn","detail":5,"count":"x"})"),
       R"(err:"invalid args `detail` for command `telemetry_report_error`: invalid type: integer `5`, expected a string")"},
      // A command that takes only the application handle never reads the payload.
      {"floating_show", platform::BytesPayload{"\x01\x02"}, "ok:null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.call(c.command, c.payload), c.answer) << c.command;
  }
}

TEST_F(Wrappers, AnArgumentErrorStopsBeforeTheBody) {
  EXPECT_NE(t.call("toolbox_config_get", json::Object{}), "");
  EXPECT_NE(t.call("calendar_progress_link_list", TestShell::args(R"({"expectedUserId":1})")), "");
  EXPECT_EQ(body_runs.load(), 0);
  t.call("floating_show");
  EXPECT_EQ(body_runs.load(), 1);
}

TEST_F(Wrappers, RepliesAndFailures) {
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {
      {"safety_create_report", R"(ok:{"report_id":"r1","created_at":null})"},
      {"feedback_submit", R"(err:"JSON error: key must be a string")"},
      {"feedback_get", R"(err:"error value could not be built")"},
      {"notes_list", R"(err:"存储失败")"},
      // A body that throws ends its task; the page still gets one answer.
      {"notes_delete", R"(err:"command notes_delete ended without an answer")"},
      {"notes_upsert", R"(err:"command notes_upsert ended without an answer")"},
  };
  for (const auto& c : cases) {
    auto answers = t.invoke(c.command).wait();
    EXPECT_EQ(answers, std::vector<std::string>{c.answer}) << c.command;
  }
}

TEST_F(Wrappers, TheCallingWindowMustBeAWindowsPage) {
  EXPECT_EQ(t.call("feedback_client_info", json::Object{}, "floating"), R"(ok:"floating")");
  EXPECT_EQ(t.call("feedback_client_info", json::Object{}, "ghost"),
            R"(err:"command feedback_client_info was not invoked from a window's page")");
}

TEST_F(Wrappers, InPlaceBodiesTakeArgumentsTheSameWay) {
  CommandSet set;
  int runs = 0;
  ASSERT_TRUE(set.add(in_place<"tray_navigate">(
      [&runs](platform::Shell&, std::string destination) -> std::expected<void, std::string> {
        ++runs;
        if (destination == "fail") return std::unexpected("发送托盘导航失败: x");
        return {};
      },
      app(), arg<std::string>("destination"))));
  const Binding* binding = set.bound("tray_navigate");
  ASSERT_NE(binding, nullptr);
  Request request{&t.shell, "tray_navigate", "main", json::Value(TestShell::args(R"({"destination":"fail"})")), false};
  EXPECT_EQ(testing::answer_text(binding->in_place(request)), R"(err:"发送托盘导航失败: x")");
  request.bytes_payload = true;
  EXPECT_EQ(
      testing::answer_text(binding->in_place(request)),
      R"(err:"invalid args `destination` for command `tray_navigate`: command tray_navigate expected a value for key destination but the IPC call used a bytes payload")");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace sorvane::router
