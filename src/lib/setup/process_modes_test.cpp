#include "lib/setup/process_modes.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sorvane::setup {
namespace {

TEST(ProcessModes, WaitPidArguments) {
  const std::uint32_t own = 500;
  struct Row {
    std::vector<std::string> args;
    std::optional<std::uint32_t> pid;
  };
  const Row rows[] = {
      {{"sorvane", "--sorvane-wait-pid=+1234"}, 1234},
      {{"sorvane", "--sorvane-wait-pid="}, std::nullopt},
      {{"sorvane", "--sorvane-wait-pid=+"}, std::nullopt},
      {{"sorvane", "--sorvane-wait-pid=-5"}, std::nullopt},
      {{"sorvane", "--sorvane-wait-pid=12x"}, std::nullopt},
      {{"sorvane", "--sorvane-wait-pid=4294967296"}, std::nullopt},
      {{"sorvane", "--sorvane-wait-pid=4294967295"}, 4294967295u},
      {{"sorvane", "--sorvane-wait-pid=2147483648"}, 2147483648u},
      {{"sorvane", "--sorvane-wait-pid=0"}, 0u},
      {{"sorvane", "--sorvane-wait-pid=500", "--sorvane-wait-pid=77"}, 77u},
      {{"sorvane", "--SORVANE-wait-pid=77"}, std::nullopt},
      {{"sorvane", "\xff\xfe", "--sorvane-wait-pid=9"}, 9u},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_wait_pid_arg(row.args, own), row.pid) << row.args.back();
}

TEST(ProcessModes, WaitsForTheProcessToEnd) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t child = ::fork();
  if (child == 0) {
    char c;
    ::close(gate[1]);
    while (::read(gate[0], &c, 1) < 0) {
    }
    _exit(0);
  }
  ::close(gate[0]);
  std::thread waiter([&] { wait_for_process_exit(static_cast<std::uint32_t>(child), std::chrono::minutes(1)); });
  ::close(gate[1]);  // the child ends, and with it the wait
  waiter.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  // Ids no process can have never reach the system; there is nothing to wait for.
  wait_for_process_exit(4294967295u, std::chrono::minutes(1));
  wait_for_process_exit(2147483648u, std::chrono::minutes(1));
  wait_for_process_exit(0, std::chrono::minutes(1));
}

TEST(ProcessModes, UiStallDumpFileNames) {
  EXPECT_TRUE(is_ui_stall_dump_file_name("ui-stall-12345678.dmp"));
  EXPECT_TRUE(is_ui_stall_dump_file_name("ui-stall-0.dmp"));
  for (std::string_view name : {"UI-STALL-12345678.DMP", "ui-stall-12345678.DMP", "ui-stall-12345678.dmp.txt",
                                "ui-stall-.dmp", "ui-stall-12a4.dmp", "ui-stall-1"}) {
    EXPECT_FALSE(is_ui_stall_dump_file_name(name)) << name;
  }
}

}  // namespace
}  // namespace sorvane::setup
