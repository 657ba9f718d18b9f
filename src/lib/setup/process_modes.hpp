#pragma once
// What the bare process does before anything of the shell exists: the wait
// for a named process ("--sorvane-wait-pid="), and the file-name test of the
// UI-dump mode.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::setup {

inline constexpr std::chrono::milliseconds kWaitPidLimit{15000};

// The first valid process id after the prefix that is not `own_pid`: an
// unsigned 32-bit decimal number, one leading "+" allowed. Anything else is
// passed over.
std::optional<std::uint32_t> parse_wait_pid_arg(const std::vector<std::string>& args, std::uint32_t own_pid);

// Waits until the process ends or the time-out passes; a process that cannot
// be opened costs no wait, and an id no process can have (above 2^31 - 1)
// never reaches the system.
void wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout);

// "ui-stall-", one or more ASCII digits, ".dmp".
bool is_ui_stall_dump_file_name(std::string_view name);

}  // namespace sorvane::setup
