#include "lib/router/command_table.hpp"
#include "lib/router/test_shell.hpp"

#include "platform/shell/async_answer.hpp"
#include "kernel/async/notify.hpp"
#include "kernel/async/semaphore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace sorvane::router {
namespace {

using testing::TestShell;

TEST(CommandTable, Invariants) {
  std::set<std::string_view> names;
  std::size_t tasks = 0;
  std::size_t in_place = 0;
  for (const auto& info : kCommands) {
    EXPECT_TRUE(names.insert(info.name).second) << "repeated: " << info.name;
    EXPECT_GE(info.name.size(), kMinNameBytes) << info.name;
    EXPECT_LE(info.name.size(), kMaxNameBytes) << info.name;
    EXPECT_TRUE(std::all_of(info.name.begin(), info.name.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '1'; }))
        << info.name;
    (info.start == Start::task ? tasks : in_place) += 1;
  }
  EXPECT_EQ(names.size(), 543u);
  EXPECT_EQ(tasks, 535u);
  EXPECT_EQ(in_place, 8u);

  auto by_length = [](const CommandInfo& a, const CommandInfo& b) { return a.name.size() < b.name.size(); };
  EXPECT_EQ(std::min_element(kCommands.begin(), kCommands.end(), by_length)->name, "room_my");
  EXPECT_EQ(std::max_element(kCommands.begin(), kCommands.end(), by_length)->name,
            "calendar_list_creator_project_focus_sessions");
  EXPECT_EQ(std::count_if(kCommands.begin(), kCommands.end(),
                          [](const CommandInfo& c) { return c.name.size() == kMinNameBytes; }),
            1);
  EXPECT_EQ(std::count_if(kCommands.begin(), kCommands.end(),
                          [](const CommandInfo& c) { return c.name.size() == kMaxNameBytes; }),
            1);

  const std::set<std::string_view> answered_in_place = {
      "auth_get_lifecycle_epoch",     "deeplink_take_pending", "deeplink_take_pending_verify_email",
      "deeplink_take_pending_reset_password", "telemetry_log", "toolbox_open_main",
      "tray_navigate",                "window_show_main"};
  for (const auto& info : kCommands) {
    EXPECT_EQ(info.start == Start::in_place, answered_in_place.contains(info.name)) << info.name;
  }
}

TEST(CommandTable, FindIsExactAndWholeName) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    ASSERT_EQ(find_command(kCommands[i].name), i) << kCommands[i].name;
  }
  const std::string long_name = "calendar_list_creator_project_focus_sessions";
  for (std::string_view miss : {"", "Room_my", "room_my ", " room_my", "room_m", "room_myx", "ROOM_MY", "room_my\n",
                                "calendar_list_creator_project_focus_sessionsx", "room_list_", "room_lis"}) {
    EXPECT_FALSE(find_command(miss)) << "'" << miss << "'";
  }
  EXPECT_FALSE(find_command(long_name + "_and_more"));
  EXPECT_FALSE(find_command(std::string(4096, 'a')));
  // A name that carries a NUL inside is compared by all its bytes.
  EXPECT_FALSE(find_command(std::string_view("room_my\0", 8)));
}

// Binds every row to a body that answers its own name, so a routing mistake
// shows as the wrong name.
void bind_all_to_own_names(CommandSet& set) {
  for (std::size_t row = 0; row < kCommands.size(); ++row) {
    Binding binding{row, {}, {}};
    if (kCommands[row].start == Start::task) {
      binding.task = [](const Request& r) -> boost::asio::awaitable<platform::Answer> {
        co_return success_answer_text(json::to_text(json::Value(r.command)));
      };
    } else {
      binding.in_place = [](const Request& r) { return success_answer_text(json::to_text(json::Value(r.command))); };
    }
    ASSERT_TRUE(set.add(std::move(binding)));
  }
}

TEST(Router, EveryNameStartsItsOwnCommand) {
  TestShell t;
  bind_all_to_own_names(*t.commands);
  std::vector<testing::PendingAnswer> pending;
  for (const auto& info : kCommands) pending.push_back(t.invoke(std::string(info.name)));
  for (std::size_t row = 0; row < kCommands.size(); ++row) {
    EXPECT_EQ(pending[row].wait(), std::vector<std::string>{"ok:\"" + std::string(kCommands[row].name) + "\""});
  }
}

TEST(Router, PrefixPairsAreIndependentCommands) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& a : kCommands) {
    for (const auto& b : kCommands) {
      if (a.name != b.name && b.name.starts_with(a.name)) pairs.emplace_back(a.name, b.name);
    }
  }
  EXPECT_EQ(pairs.size(), 29u);

  TestShell t;
  bind_all_to_own_names(*t.commands);
  for (const auto& [shorter, longer] : pairs) {
    EXPECT_EQ(t.call(std::string(shorter)), "ok:\"" + std::string(shorter) + "\"");
    EXPECT_EQ(t.call(std::string(longer)), "ok:\"" + std::string(longer) + "\"");
  }
}

TEST(Router, UnknownNamesAreLeftToTheShell) {
  TestShell t;
  bind_all_to_own_names(*t.commands);
  const std::string names[] = {"Room_my", "room_my ", "room_m", "room_myy", "", std::string(45, 'r'),
                               "calendar_list_creator_project_focus_sessions_"};
  for (const auto& name : names) {
    EXPECT_EQ(t.call(name), "err:\"Command " + name + " not found\"") << name;
  }
  // A built-in command never reaches the router: the shell decides it.
  EXPECT_EQ(t.call("plugin:single-instance|x"), "err:\"Command plugin:single-instance|x not allowed by ACL\"");
  EXPECT_EQ(t.call(""), "err:\"Command  not found\"");
}

TEST(Router, RowsWithoutBodyAnswerNotFound) {
  TestShell t;
  EXPECT_EQ(t.call("notes_list"), "err:\"Command notes_list not found\"");
  EXPECT_EQ(t.call("window_show_main"), "err:\"Command window_show_main not found\"");
  EXPECT_EQ(t.commands->bound("notes_list"), nullptr);
}

TEST(Router, ASecondBindingOfARowIsRefused) {
  CommandSet set;
  auto first = [](const Request&) -> boost::asio::awaitable<platform::Answer> { co_return success_answer_text("1"); };
  const std::size_t row = *find_command("notes_list");
  EXPECT_TRUE(set.add(Binding{row, first, {}}));
  EXPECT_FALSE(set.add(Binding{row, first, {}}));
  EXPECT_FALSE(set.add(Binding{kNoCommand, first, {}}));
}

TEST(Router, TasksDoNotHoldUpTheRouterAndRunSideBySide) {
  TestShell t;
  async::Semaphore gate(0);
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  t.commands->add(Binding{*find_command("notes_list"),
                          [&](const Request&) -> boost::asio::awaitable<platform::Answer> {
                            {
                              std::lock_guard lock(mutex);
                              ++started;
                              cv.notify_all();
                            }
                            auto permit = co_await gate.acquire();
                            co_return success_answer_text("[]");
                          },
                          {}});
  auto first = t.invoke("notes_list");
  auto second = t.invoke("notes_list");
  // Both calls have returned from the router without their answers...
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; }));
  }
  EXPECT_FALSE(first.arrived());
  EXPECT_FALSE(second.arrived());
  // ...and both tasks are under way at once.
  gate.add_permits(2);
  EXPECT_EQ(first.wait(), std::vector<std::string>{"ok:[]"});
  EXPECT_EQ(second.wait(), std::vector<std::string>{"ok:[]"});
}

TEST(Router, InPlaceCommandsHaveAnsweredWhenTheRouterReturns) {
  TestShell t;
  bind_all_to_own_names(*t.commands);
  for (const auto& info : kCommands) {
    if (info.start != Start::in_place) continue;
    auto pending = t.invoke(std::string(info.name));
    EXPECT_TRUE(pending.arrived()) << info.name;
  }
}

}  // namespace
}  // namespace sorvane::router

namespace sorvane::router {
namespace {

TEST(Router, ATaskDroppedUnansweredStillAnswersOnce) {
  auto t = std::make_unique<testing::TestShell>();
  auto never = std::make_unique<async::Notify>();
  t->commands->add(Binding{*find_command("notes_list"),
                           [&](const Request&) -> boost::asio::awaitable<platform::Answer> {
                             co_await never->notified();
                             co_return success_answer_text("[]");
                           },
                           {}});
  auto pending = t->invoke("notes_list");
  // The runtime goes away with the task still parked.
  t.reset();
  never.reset();
  EXPECT_EQ(pending.wait(), std::vector<std::string>{R"(err:"command notes_list ended without an answer")"});
}

}  // namespace
}  // namespace sorvane::router
