/*
 * Runs one shell command in its own process group and reports its output and exit code through
 * callbacks. start() builds the pipes and the environment, spawns /bin/sh, hands the pid to
 * CommandGroups and starts two loops on the io_context: do_read for the output and do_poll_exit
 * for the shell's exit. They meet in finish_if_done, which reports completion once, when the shell
 * has exited and the output has closed or had time to drain. Each pending handler holds a
 * shared_ptr to the object, so it lives until its loops stop.
 */
#include "commands/running_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "processes/child_descriptors.hpp"

extern char** environ;

namespace brenvar::server {
namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace {

// Spawn attributes that give the child a fresh process group and the default
// handling of the signals we change for ourselves.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // Tied to the object's lifetime so that the early returns in start() release both structures
  // too.
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Takes the number as an argument because pipe2 leaves it in errno while posix_spawn returns it.
// The reason goes both into the text and into the parameters beside the message key.
CommandStartError cannot_start(const char* what, int error_number) {
  const std::string reason = std::strerror(error_number);
  return {std::string(what) + ": " + reason, "commands.errors.cannotStart", {{"reason", reason}}};
}

}  // namespace

std::shared_ptr<RunningCommand> RunningCommand::start(asio::io_context& io,
                                                      CommandGroups& groups,
                                                      const std::string& command,
                                                      const std::filesystem::path& directory,
                                                      Callbacks callbacks, CommandStartError& error,
                                                      CommandPlumbing plumbing) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    error = {"the project directory " + directory.string() +
                 " does not exist; commands run there, so start a session with a valid directory",
             "commands.errors.noDirectory",
             {{"directory", directory.string()}}};
    return nullptr;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = cannot_start("cannot create a pipe for the command", errno);
    return nullptr;
  }

  // -1 means no input pipe; the later checks for >= 0 rely on it. Without input the command reads
  // /dev/null and sees end of file at once.
  int input_fds[2] = {-1, -1};
  if (!plumbing.input.empty() && ::pipe2(input_fds, O_CLOEXEC) != 0) {
    error = cannot_start("cannot create a pipe for the command's input", errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return nullptr;
  }

  SpawnSetup setup;
  if (input_fds[0] >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, input_fds[0], 0);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
  // With errors_to_log set, descriptor 2 is left as inherited, so the command's errors go wherever
  // the server's own standard error goes.
  if (!plumbing.errors_to_log) posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2);
  close_all_above_standard(setup.actions);
  // The change of directory happens in the child only; the server's own working directory, shared
  // by all its threads, stays as it is.
  posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
  sigset_t no_signals, defaults;
  sigemptyset(&no_signals);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this a command would inherit the
  // server's ignored SIGPIPE.
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // Group 0 means a new group numbered like the child's pid, which is why the pid alone can be
  // given to groups.add() below.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The run's marker lets a later watcher prove that a group whose shell is
  // gone is still ours; the command's own finds what left its group.
  std::string own_marker = groups.next_command_marker();
  // Keeps the name with its '=': "MCP_BRENVAR_RUN=77-0" becomes "MCP_BRENVAR_RUN=", so a variable
  // whose name is merely longer does not match.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  const auto run_name = name_of(groups.marker());
  const auto own_name = name_of(own_marker);
  std::vector<char*> environment;
  // A server that was itself started by a command of another run inherits that run's markers. They
  // are left out, or the child would carry two entries of the same name.
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.rfind(run_name, 0) != 0 && text.rfind(own_name, 0) != 0) environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(groups.marker().c_str()));
  // The array only points into own_marker, so the string may be moved away only after the spawn.
  environment.push_back(own_marker.data());
  environment.push_back(nullptr);

  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  int spawn_error = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes,
                                const_cast<char* const*>(argv), environment.data());
  ::close(pipe_fds[1]);
  // The parent gives up the child's ends of both pipes. If it kept the output's write end, the
  // read loop would never see end of file.
  if (input_fds[0] >= 0) ::close(input_fds[0]);
  if (spawn_error != 0) {
    ::close(pipe_fds[0]);
    if (input_fds[1] >= 0) ::close(input_fds[1]);
    error = cannot_start("cannot start /bin/sh", spawn_error);
    return nullptr;
  }
  auto running =
      std::make_shared<RunningCommand>(io, groups.add(pid, std::move(own_marker)), pipe_fds[0],
                                       std::move(callbacks));
  // write_input and begin call shared_from_this(), which works only once a shared_ptr owns the
  // object, so neither can be called from the constructor.
  if (input_fds[1] >= 0) running->write_input(input_fds[1], std::move(plumbing.input));
  running->begin();
  return running;
}

RunningCommand::RunningCommand(asio::io_context& io, std::shared_ptr<CommandGroup> group,
                               int output_fd, Callbacks callbacks)
    : io_(io),
      group_(std::move(group)),
      pid_(group_->id()),
      output_(io, output_fd),
      input_(io),
      exit_poll_(io),
      read_pause_(io),
      callbacks_(std::move(callbacks)) {}

// Dropping the last reference also ends what the command left in the background; after terminate()
// the second end() returns at once.
RunningCommand::~RunningCommand() { group_->end(); }

// A program that exits without reading all of it only ends the write
// (EPIPE; the server ignores SIGPIPE).
void RunningCommand::write_input(int input_fd, std::string input) {
  input_.assign(input_fd);
  // async_write does not copy its buffer, so the text has to live in a member until the handler
  // runs.
  pending_input_ = std::move(input);
  asio::async_write(input_, asio::buffer(pending_input_),
                    [self = shared_from_this()](boost::system::error_code, std::size_t) {
                      boost::system::error_code ignored;
                      // Closing the pipe gives the command its end of file; one that reads to the
                      // end, such as cat, would otherwise wait forever.
                      self->input_.close(ignored);
                    });
}

void RunningCommand::begin() {
  do_read();
  do_poll_exit();
}

void RunningCommand::do_read() {
  // While the receiver is not ready nothing is read, so the pipe fills up and the command blocks
  // in its own write instead of the server piling up output.
  if (!finished_ && callbacks_.ready && !callbacks_.ready()) {
    read_pause_.expires_after(20ms);
    read_pause_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->do_read();
    });
    return;
  }
  output_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     boost::system::error_code ec, std::size_t n) {
    // Bytes that arrive together with an error are still delivered before the error is handled.
    // Text can be empty when carry_ holds everything back; finish_if_done flushes the rest.
    if (n > 0 && !self->finished_ && self->callbacks_.output) {
      auto text = self->carry_.take(std::string_view(self->buffer_.data(), n));
      if (!text.empty()) self->callbacks_.output(text);
    }
    // End of file and a real error are treated alike: no more output will come.
    if (ec) {
      self->output_closed_ = true;
      self->finish_if_done();
      return;
    }
    self->do_read();
  });
}

// The shell's exit is polled rather than taken from SIGCHLD, which belongs to
// whoever embeds the service. It is read without reaping: the zombie keeps
// the group's number ours until the group is empty (CommandGroups reaps it).
void RunningCommand::do_poll_exit() {
  exit_poll_.expires_after(20ms);
  exit_poll_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (!self->exited_) {
      siginfo_t info{};
      // WNOWAIT leaves the zombie in place. With WNOHANG the call also returns 0 when nothing has
      // ended, and then si_pid stays 0, so success alone does not prove an exit.
      int done = ::waitid(P_PID, static_cast<id_t>(self->pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      // ECHILD means the child was already reaped elsewhere. Its status is lost, so the exit is
      // reported as -1 instead of being polled for without end.
      if ((done == 0 && info.si_pid == self->pid_) || (done < 0 && errno == ECHILD)) {
        self->exited_ = true;
        // Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 128 + 9 =
        // 137.
        self->exit_code_ = done < 0                     ? -1
                           : info.si_code == CLD_EXITED ? info.si_status
                                                        : 128 + info.si_status;
        self->group_->leader_exited();
      }
    } else {
      // Counts only rounds after the one that saw the exit; ten of them at 20ms give the output
      // about 200ms to drain.
      ++self->polls_after_exit_;
    }
    self->finish_if_done();
    if (!self->finished_ && !(self->exited_ && self->output_closed_)) self->do_poll_exit();
  });
}

void RunningCommand::finish_if_done() {
  // A background child may keep the pipe open after the shell has gone;
  // give the output a short while to drain, then report the exit anyway.
  bool drained = output_closed_ || polls_after_exit_ >= 10;
  if (finished_ || !exited_ || !drained) return;
  finished_ = true;
  exit_poll_.cancel();
  auto rest = carry_.flush();
  // Moved out before they are called, so a callback that calls terminate() clears only the empty
  // member and not the function being run. It also lets go of whatever the callbacks hold once
  // this returns.
  auto callbacks = std::move(callbacks_);
  callbacks_ = {};
  if (!rest.empty() && callbacks.output) callbacks.output(rest);
  if (callbacks.complete) callbacks.complete(exit_code_);
  boost::system::error_code ignored;
  // Reached when a background child still holds the write end. Closing our end aborts the pending
  // read, whose handler then lets go of its reference.
  if (!output_closed_) output_.close(ignored);
}

void RunningCommand::terminate() {
  // Cleared first, so that neither output nor completion is reported after terminate(), even by
  // handlers already queued.
  callbacks_ = {};
  // Also after the shell has exited: what it left in the background goes too.
  group_->end();
  if (finished_) return;
  finished_ = true;
  exit_poll_.cancel();
  read_pause_.cancel();
  boost::system::error_code ignored;
  // The aborted handlers still run, but find finished_ set and report nothing; with them go the
  // references that kept the object alive.
  output_.close(ignored);
  input_.close(ignored);
}

}  // namespace brenvar::server
