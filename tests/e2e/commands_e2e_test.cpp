#include "sorvane_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::e2e {
namespace {

struct Exchange {
  std::string input;                  // one invocation line
  std::vector<std::string> output;    // the lines it produces, in order
};

// Runs the exchanges in one process; in-place commands answer before the
// next line is read, so the output follows the input's order.
void expect_exchanges(const std::vector<Exchange>& exchanges) {
  std::string input;
  std::vector<std::string> expected;
  for (const auto& e : exchanges) {
    input += e.input + "\n";
    expected.insert(expected.end(), e.output.begin(), e.output.end());
  }
  Outcome run = run_sorvane(input);
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(lines_of(run.lines), lines_of(expected));
}

TEST(Commands, UnknownNamesAndRowsWithoutABody) {
  expect_exchanges({
      {R"({"id":1,"window":"main","cmd":"Room_my","args":{}})", {R"({"id":1,"err":"Command Room_my not found"})"}},
      {R"({"id":2,"cmd":"room_my "})", {R"({"id":2,"err":"Command room_my  not found"})"}},
      {R"({"id":3,"cmd":""})", {R"({"id":3,"err":"Command  not found"})"}},
      {R"({"id":4,"cmd":"calendar_list_creator_project_focus_sessions_x"})",
       {R"({"id":4,"err":"Command calendar_list_creator_project_focus_sessions_x not found"})"}},
  });
}

TEST(Commands, ArgumentErrorsOfARealCommand) {
  const std::string prefix = "invalid args `destination` for command `tray_navigate`: ";
  expect_exchanges({
      {R"({"id":1,"cmd":"tray_navigate","args":{}})",
       {R"({"id":1,"err":")" + prefix + R"(command tray_navigate missing required key destination"})"}},
      {R"({"id":2,"cmd":"tray_navigate","bytes":"toolbox"})",
       {R"({"id":2,"err":")" + prefix +
        R"(command tray_navigate expected a value for key destination but the IPC call used a bytes payload"})"}},
      {R"({"id":3,"cmd":"tray_navigate","args":{"destination":3}})",
       {R"({"id":3,"err":")" + prefix + R"(invalid type: integer `3`, expected string or map"})"}},
      {R"({"id":4,"cmd":"tray_navigate","args":{"destination":null}})",
       {R"({"id":4,"err":")" + prefix + R"(invalid type: null, expected string or map"})"}},
      {R"({"id":5,"cmd":"tray_navigate","args":{"destination":"home"}})",
       {R"({"id":5,"err":")" + prefix +
        R"(unknown variant `home`, expected one of `overview`, `toolbox`, `settings`"})"}},
  });
}

TEST(Commands, InPlaceCommands) {
  expect_exchanges({
      {R"({"id":"a","cmd":"window_show_main"})", {R"({"id":"a","ok":null})"}},
      {R"({"id":"b","cmd":"tray_navigate","args":{"extra":1,"destination":"settings"}})",
       {R"({"event":"tray:navigate","window":"main","payload":"settings"})", R"({"id":"b","ok":null})"}},
      {R"({"id":"c","cmd":"deeplink_take_pending"})", {R"({"id":"c","ok":null})"}},
      {R"({"id":"d","cmd":"toolbox_open_main"})",
       {R"({"event":"deeplink:action","window":null,"payload":{"kind":"open_toolbox"}})", R"({"id":"d","ok":null})"}},
      {R"({"id":"e","cmd":"deeplink_take_pending_verify_email"})", {R"({"id":"e","ok":null})"}},
      {R"({"id":"f","cmd":"deeplink_take_pending"})", {R"({"id":"f","ok":{"kind":"open_toolbox"}})"}},
      {R"({"id":"g","cmd":"deeplink_take_pending"})", {R"({"id":"g","ok":null})"}},
      {R"({"id":"h","cmd":"auth_get_lifecycle_epoch"})", {R"({"id":"h","ok":{"auth_epoch":0}})"}},
      {R"({"id":"i","window":"floating","cmd":"auth_get_lifecycle_epoch"})",
       {R"({"id":"i","err":"command auth_get_lifecycle_epoch was not invoked from a window's page"})"}},
  });
}

TEST(Commands, IdsComeBackAsSent) {
  expect_exchanges({
      {R"({"id":123456789012345678901234567890,"cmd":"window_show_main"})",
       {R"({"id":123456789012345678901234567890,"ok":null})"}},
      {R"({"id": {"b":1, "a":[1.50, "\u00e9"]} ,"cmd":"deeplink_take_pending"})",
       {R"({"id":{"b":1, "a":[1.50, "\u00e9"]},"ok":null})"}},
      {R"({"id":-0,"cmd":"nope"})", {R"({"id":-0,"err":"Command nope not found"})"}},
  });
}

TEST(Commands, EndOfInputEndsTheProcessAfterTheLastAnswer) {
  // The last line has no line feed; it is still answered before the exit.
  Outcome run = run_sorvane(R"({"id":1,"cmd":"window_show_main"})"
                        "\n"
                        R"({"id":2,"cmd":"no_such_command","args":{}})");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(lines_of(run.lines),
            lines_of({R"({"id":1,"ok":null})", R"({"id":2,"err":"Command no_such_command not found"})"}));

  Outcome empty = run_sorvane("");
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_TRUE(empty.lines.empty());
}

}  // namespace
}  // namespace sorvane::e2e
