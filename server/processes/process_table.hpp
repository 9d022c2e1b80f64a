#pragma once

// What /proc tells about the user's processes: enough to find the members
// of a process group and to tell a process from a later one that got its
// number (the start time, in clock ticks since boot, differs).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvar::server {

struct ProcessFacts {
  pid_t pid = 0;
  char state = '?';  // 'Z' for a zombie
  pid_t group = 0;
  unsigned long long start_ticks = 0;
};

// Parses /proc/PID/stat; the command name may hold spaces and parentheses.
std::optional<ProcessFacts> parse_process_stat(pid_t pid, std::string_view text);

std::optional<ProcessFacts> read_process(pid_t pid);
// The whole of a /proc file, empty when the process is gone.
std::string read_proc_file(pid_t pid, const char* name);
std::vector<ProcessFacts> read_all_processes();

// Whether the process's starting environment holds `entry` ("NAME=value").
// False for a process we may not read.
bool process_environment_has(pid_t pid, std::string_view entry);

// The living processes of this user, ourselves aside, whose starting
// environment holds `entry`, whatever their group or session.
std::vector<pid_t> processes_carrying(std::string_view entry);

// "PID-STARTTICKS": names one run of a process, never a later one with the
// same number.
std::string run_id_of(const ProcessFacts& process);
std::optional<std::string> own_run_id();
// True while the process a run id names is still alive.
bool run_is_alive(std::string_view run_id);

// When a process started, in seconds since the epoch.
std::optional<double> start_time_in_epoch_seconds(const ProcessFacts& process);

}  // namespace brenvar::server
