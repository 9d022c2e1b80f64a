#pragma once

// The process groups of this server's commands, for as long as any of their
// processes lives: a command's shell may exit and leave `cmd &` or `nohup`
// children behind, and those still end with the page or the server.
//
// Each group's leader is left a zombie until the group is empty, so its
// number cannot go to another process while we may still signal it. The
// live groups are recorded in a file named after this run, which the
// command watcher reads when the server is gone however it went.
//
// What leaves the group (`setsid cmd &`, a child that makes its own group)
// is found by its environment: every command carries the run's marker and
// one of its own, and the server adopts such orphans as a child subreaper.
// A process that clears its environment and leaves is the one that escapes.

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/group_ending.hpp"
#include "storage/storage_paths.hpp"

namespace brenvar::server {

class CommandGroups;

class CommandGroup : public std::enable_shared_from_this<CommandGroup> {
 public:
  pid_t id() const { return recorded_.group; }
  // The shell's exit status was read; its zombie may go once the group is empty.
  void leader_exited();
  // SIGTERM to the whole group now, SIGKILL to what is left after the grace.
  void end();
  // No process of the group is left.
  bool gone() const { return gone_; }

 private:
  friend class CommandGroups;
  struct Registry;
  RecordedGroup recorded_;
  std::string marker_;  // this command's own environment entry
  bool leader_reaped_ = false;
  bool leader_exited_ = false;
  bool ending_ = false;
  bool gone_ = false;
  std::chrono::steady_clock::time_point kill_at_{};
  std::weak_ptr<Registry> registry_;
};

class CommandGroups {
 public:
  static constexpr std::chrono::milliseconds kGrace{2000};

  // `record_dir` empty: nothing is recorded on disk.
  CommandGroups(boost::asio::io_context& io, std::filesystem::path record_dir);
  // Ends every group still alive, waiting up to the grace.
  ~CommandGroups();
  CommandGroups(const CommandGroups&) = delete;
  CommandGroups& operator=(const CommandGroups&) = delete;

  // The environment entry for the next command, besides marker().
  std::string next_command_marker();
  // Takes the group led by `leader`, a child just started with marker() and
  // `command_marker`.
  std::shared_ptr<CommandGroup> add(pid_t leader, std::string command_marker);
  // "NAME=value" for the environment of every command of this run.
  const std::string& marker() const;
  // Why commands are not recorded (the folder is not private), if so.
  const std::optional<std::string>& record_problem() const;
  const std::string& run_id() const;
  const std::filesystem::path& record_dir() const;

 private:
  std::shared_ptr<CommandGroup::Registry> registry_;
};

// Makes this process the parent of whatever its descendants orphan, so a
// command's `setsid -f` child is still ours to end and to reap.
void adopt_orphans();

// $XDG_RUNTIME_DIR/mcp-brenvar/commands, else
// $XDG_STATE_HOME (or ~/.local/state)/mcp-brenvar/commands.
std::filesystem::path command_record_dir(const EnvLookup& env);

}  // namespace brenvar::server
