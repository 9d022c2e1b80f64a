/*
 * Turns group records into text and back, and ends process groups or marked processes with
 * SIGTERM, a grace period and then SIGKILL. The work rests on snapshots of the process table: a
 * recorded group is signalled only after group_is_ours has matched it against a snapshot and the
 * run's marker. end_groups_now handles whole groups by number, while end_marked_processes goes pid
 * by pid and so reaches what left its group. Both block the calling thread while they wait.
 */
#include "commands/group_ending.hpp"

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace brenvar::server {
using namespace std::chrono_literals;

std::string format_group_record(const std::vector<RecordedGroup>& groups) {
  std::string text;
  for (const auto& group : groups)
    text += std::to_string(group.group) + " " + std::to_string(group.leader_start) + "\n";
  return text;
}

std::vector<RecordedGroup> parse_group_record(std::string_view text) {
  std::vector<RecordedGroup> groups;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    RecordedGroup group;
    std::string rest;
    // A line needs exactly two numbers: "4120 98765" is kept, "4120 98765 x" is dropped because a
    // third field can be read. Groups of 1 or less are refused because the number is later negated
    // for kill, and kill(-1) would signal every process we may signal.
    if (fields >> group.group >> group.leader_start && !(fields >> rest) && group.group > 1)
      groups.push_back(group);
  }
  return groups;
}

bool group_is_ours(const RecordedGroup& group, const std::vector<ProcessFacts>& processes,
                   const std::function<bool(pid_t)>& carries_marker) {
  auto leader = std::find_if(processes.begin(), processes.end(),
                             [&](const ProcessFacts& p) { return p.pid == group.group; });
  // While that number names a process, no other group can have it.
  const bool leader_alive = leader != processes.end();
  // A different start time means the pid was handed to another process; a different group means
  // that this process does not lead the recorded group.
  if (leader_alive && (leader->start_ticks != group.leader_start || leader->group != group.group))
    return false;
  // One matching member is enough. With the leader gone and a recorded start of 5000, a member
  // started at 4990 cannot descend from it and is passed over, while one started at 5000 or later
  // goes on to the marker check, which comes last because it reads the process's environment.
  return std::any_of(processes.begin(), processes.end(), [&](const ProcessFacts& p) {
    return p.group == group.group && p.state != 'Z' &&
           (leader_alive || p.start_ticks >= group.leader_start) && carries_marker(p.pid);
  });
}

bool group_has_live_members(pid_t group, const std::vector<ProcessFacts>& processes) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const ProcessFacts& p) { return p.group == group && p.state != 'Z'; });
}

namespace {

// Signals each group that is ours and alive; returns those it signalled.
std::vector<RecordedGroup> signal_live_groups(const std::vector<RecordedGroup>& groups,
                                              const std::string& marker, int signal_number) {
  const auto processes = read_all_processes();
  const auto carries = [&](pid_t pid) { return process_environment_has(pid, marker); };
  std::vector<RecordedGroup> signalled;
  for (const auto& group : groups) {
    if (!group_has_live_members(group.group, processes)) continue;
    if (!group_is_ours(group, processes, carries)) continue;
    // The negative number addresses the whole group. A group that emptied since the snapshot makes
    // kill fail and is not counted.
    if (::kill(-group.group, signal_number) == 0) signalled.push_back(group);
  }
  return signalled;
}

bool wait_until_empty(const std::vector<RecordedGroup>& groups, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto processes = read_all_processes();
    bool any = std::any_of(groups.begin(), groups.end(), [&](const RecordedGroup& g) {
      return group_has_live_members(g.group, processes);
    });
    if (!any) return true;
    // The deadline is tested after the look at the table, so even a limit of zero gets one check.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

int end_groups_now(const std::vector<RecordedGroup>& groups, std::string_view marker,
                   std::chrono::milliseconds grace) {
  const std::string entry(marker);
  // SIGTERM rather than SIGHUP, which nohup makes a command ignore.
  auto signalled = signal_live_groups(groups, entry, SIGTERM);
  if (signalled.empty() || wait_until_empty(signalled, grace)) return static_cast<int>(signalled.size());
  // Ownership is proved again from a new snapshot, since a number may have changed hands during
  // the grace.
  signal_live_groups(signalled, entry, SIGKILL);
  wait_until_empty(signalled, 1s);
  return static_cast<int>(signalled.size());
}

int end_marked_processes(std::string_view marker, std::chrono::milliseconds grace) {
  // The marker is read again right before each signal, so a number that
  // went to someone else's process in between is left alone.
  auto signal_marked = [&](int signal_number) {
    int signalled = 0;
    for (pid_t pid : processes_carrying(marker))
      if (::kill(pid, signal_number) == 0) ++signalled;
    return signalled;
  };
  const int signalled = signal_marked(SIGTERM);
  if (signalled == 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Each round searches afresh, so marked children started during the grace are waited for and
  // killed too. The returned count stays that of the SIGTERM round.
  while (!processes_carrying(marker).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      signal_marked(SIGKILL);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return signalled;
}

std::string run_marker(std::string_view run_id) {
  return "MCP_BRENVAR_RUN=" + std::string(run_id);
}

// Run "77-0" and number 3 give "MCP_BRENVAR_COMMAND=77-0.3". The name differs from the run
// marker's, so one environment can hold both.
std::string command_marker(std::string_view run_id, unsigned long number) {
  return "MCP_BRENVAR_COMMAND=" + std::string(run_id) + "." + std::to_string(number);
}

}  // namespace brenvar::server
