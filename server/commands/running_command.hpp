#pragma once

// One shell command started for a page: `/bin/sh -c COMMAND` in the project
// directory, in a process group of its own so that ending it ends everything
// it started, also what outlives the shell. Standard output and error share
// one pipe, so their lines keep the order in which they were written.

#include <sys/types.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_groups.hpp"
#include "parsing/utf8_carry.hpp"

namespace brenvar::server {

// Why a command did not start: `message` in English for the log and older
// pages, `code` and `params` for a page to say it in its own language.
struct CommandStartError {
  std::string message;
  std::string code;
  nlohmann::json params = nlohmann::json::object();
};

// For a program that talks to us rather than to the user.
struct CommandPlumbing {
  // Written to standard input, which then closes; empty: /dev/null.
  std::string input;
  // Standard error goes to ours (the log) instead of sharing the output.
  bool errors_to_log = false;
};

class RunningCommand : public std::enable_shared_from_this<RunningCommand> {
 public:
  struct Callbacks {
    std::function<void(const std::string& output)> output;
    std::function<void(int exit_code)> complete;
    // False while the receiver cannot take more output: reading pauses, the
    // pipe fills and the command waits.
    std::function<bool()> ready;
  };

  // Starts the command; on failure returns nothing and says why in `error`.
  static std::shared_ptr<RunningCommand> start(boost::asio::io_context& io,
                                               CommandGroups& groups,
                                               const std::string& command,
                                               const std::filesystem::path& directory,
                                               Callbacks callbacks, CommandStartError& error,
                                               CommandPlumbing plumbing = {});

  RunningCommand(boost::asio::io_context& io, std::shared_ptr<CommandGroup> group, int output_fd,
                 Callbacks callbacks);
  // A command dropped while its group lives ends the group.
  ~RunningCommand();

  // Ends the whole process group: SIGTERM now, SIGKILL if it lingers.
  // No callback runs afterwards.
  void terminate();
  // Reported (or terminated), and no process of its group is left.
  bool finished() const { return finished_ && group_->gone(); }
  pid_t pid() const { return pid_; }

 private:
  void begin();
  void write_input(int input_fd, std::string input);
  void do_read();
  void do_poll_exit();
  void finish_if_done();

  boost::asio::io_context& io_;
  std::shared_ptr<CommandGroup> group_;
  pid_t pid_;
  boost::asio::posix::stream_descriptor output_;
  boost::asio::posix::stream_descriptor input_;
  std::string pending_input_;
  boost::asio::steady_timer exit_poll_;
  boost::asio::steady_timer read_pause_;
  // As much as a pipe holds: a flood of output travels in a few large
  // messages instead of thousands the page handles one by one.
  std::array<char, 65536> buffer_{};
  Utf8Carry carry_;
  Callbacks callbacks_;
  bool output_closed_ = false;
  bool exited_ = false;
  int exit_code_ = 0;
  int polls_after_exit_ = 0;
  bool finished_ = false;
};

}  // namespace brenvar::server
