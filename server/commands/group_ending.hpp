#pragma once

// Ending the process groups of commands, also for a server that is gone.
// A group number outlives the shell that led it, and once the group is
// empty the number can be handed to someone else's process: a group is
// signalled only while it is provably one of ours.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "processes/process_table.hpp"

namespace brenvar::server {

// A group a server started: its number (the leader's pid) and when the
// leader started.
struct RecordedGroup {
  pid_t group = 0;
  unsigned long long leader_start = 0;
  bool operator==(const RecordedGroup&) const = default;
};

// One "GROUP LEADER_START" line per group; unreadable lines are skipped.
std::string format_group_record(const std::vector<RecordedGroup>& groups);
std::vector<RecordedGroup> parse_group_record(std::string_view text);

// Ours when a living member carries the run's environment marker, and the
// leader still lives (a zombie counts) with the recorded start, or, with the
// leader gone, that member started no earlier than the leader. A record says
// nothing by itself: anyone who could write one could name any process.
bool group_is_ours(const RecordedGroup& group, const std::vector<ProcessFacts>& processes,
                   const std::function<bool(pid_t)>& carries_marker);

// Members that are not zombies.
bool group_has_live_members(pid_t group, const std::vector<ProcessFacts>& processes);

// SIGTERM to each group that is ours and alive, SIGKILL to those still alive
// after `grace`; returns once they are gone or a second after the SIGKILL.
// Returns how many groups were signalled. `marker` is "NAME=value".
int end_groups_now(const std::vector<RecordedGroup>& groups, std::string_view marker,
                   std::chrono::milliseconds grace);

// SIGTERM to every process of the user that carries `marker` in its
// environment, whatever its group or session (`setsid cmd &` leaves both),
// SIGKILL to those still alive after `grace`. Returns how many were signalled.
int end_marked_processes(std::string_view marker, std::chrono::milliseconds grace);

// The environment entry every command of a run carries.
std::string run_marker(std::string_view run_id);
// The entry that one command of a run, and all it starts, carries.
std::string command_marker(std::string_view run_id, unsigned long number);

}  // namespace brenvar::server
