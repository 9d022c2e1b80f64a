/*
 * Runs a shell command in its own process group and streams its combined stdout and stderr to
 * callbacks. After start has spawned the shell, two asynchronous loops run side by side: one reads
 * the pipe, the other polls for the exit. Both report to finish_if_done, which completes the
 * command once the shell has gone and the output has ended or had time to drain. Their handlers
 * hold a shared pointer to the object, so it lives as long as work is pending. Calling terminate
 * drops the callbacks and ends the group instead.
 */
#include "core/running_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/child_descriptors.hpp"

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
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

// Returns null and fills error when the command cannot be started; the callbacks are then not
// called.
std::shared_ptr<RunningCommand> RunningCommand::start(asio::io_context& io,
                                                      const std::string& command,
                                                      const std::filesystem::path& directory,
                                                      Callbacks callbacks, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    error = "the project directory " + directory.string() +
            " does not exist; commands run there, so start a session with a valid directory";
    return nullptr;
  }
  int pipe_fds[2];
  // Close-on-exec keeps these descriptors out of other programs the process starts; the copies
  // that dup2 makes on 1 and 2 do not inherit the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("cannot create a pipe for the command: ") + std::strerror(errno);
    return nullptr;
  }

  SpawnSetup setup;
  // File actions run in the order they are added, so the pipe must be copied to 1 and 2 before
  // close_all_above_standard adds its own.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2);
  close_all_above_standard(setup.actions);
  posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
  // Blocked and ignored signals survive an exec, so without this reset the command could inherit
  // our mask and ignore SIGPIPE or SIGTERM.
  sigset_t no_signals, defaults;
  sigemptyset(&no_signals);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // Group 0 makes the child lead a group numbered by its own pid, which is what lets kill(-pid_)
  // reach the shell's children too.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  // Our copy of the write end is closed straight after, or the reader would never see the end of
  // the output. The error comes back as the return value, not in errno.
  int spawn_error = posix_spawn(&pid, "/bin/sh", &setup.actions, &setup.attributes,
                                const_cast<char* const*>(argv), environ);
  ::close(pipe_fds[1]);
  if (spawn_error != 0) {
    ::close(pipe_fds[0]);
    error = std::string("cannot start /bin/sh: ") + std::strerror(spawn_error);
    return nullptr;
  }
  auto running = std::make_shared<RunningCommand>(io, pid, pipe_fds[0], std::move(callbacks));
  // Kept out of the constructor because shared_from_this needs an owning shared pointer to exist
  // already.
  running->begin();
  return running;
}

RunningCommand::RunningCommand(asio::io_context& io, pid_t pid, int output_fd, Callbacks callbacks)
    : io_(io),
      pid_(pid),
      output_(io, output_fd),
      exit_poll_(io),
      kill_timer_(io),
      read_pause_(io),
      callbacks_(std::move(callbacks)) {}

// Pending handlers own the object, so getting here with the shell unreaped means they were
// dropped, as when the io_context is destroyed.
RunningCommand::~RunningCommand() {
  if (!exited_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void RunningCommand::begin() {
  do_read();
  do_poll_exit();
}

void RunningCommand::do_read() {
  // While the receiver is not ready nothing is read, so the pipe fills and the command blocks on
  // its writes. Once finished_ is set, reading goes on without asking and the output is discarded.
  if (!finished_ && callbacks_.ready && !callbacks_.ready()) {
    read_pause_.expires_after(20ms);
    read_pause_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->do_read();
    });
    return;
  }
  output_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     boost::system::error_code ec, std::size_t n) {
    if (n > 0 && !self->finished_ && self->callbacks_.output) {
      // The text may be empty when carry_ holds the bytes back; finish_if_done flushes what
      // remains.
      auto text = self->carry_.take(std::string_view(self->buffer_.data(), n));
      if (!text.empty()) self->callbacks_.output(text);
    }
    if (ec) {
      self->output_closed_ = true;
      self->finish_if_done();
      return;
    }
    self->do_read();
  });
}

// The shell's exit is polled rather than taken from SIGCHLD, which belongs to
// whoever embeds the service.
void RunningCommand::do_poll_exit() {
  exit_poll_.expires_after(20ms);
  exit_poll_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (!self->exited_) {
      int status = 0;
      pid_t done = ::waitpid(self->pid_, &status, WNOHANG);
      // ECHILD means there is no such child left to wait for, so polling on would never end.
      if (done == self->pid_ || (done < 0 && errno == ECHILD)) {
        self->exited_ = true;
        // Follows the shell convention: a command killed by signal 9 reports 128 + 9 = 137.
        self->exit_code_ = WIFEXITED(status)     ? WEXITSTATUS(status)
                           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                 : -1;
      }
    } else {
      // Counts 20 ms rounds after the exit; ten of them give the output about 200 ms to drain.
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
  // Moved out before the calls, so a callback that calls terminate does not destroy the function
  // being run, and whatever the callbacks captured is released on return.
  auto callbacks = std::move(callbacks_);
  callbacks_ = {};
  if (!rest.empty() && callbacks.output) callbacks.output(rest);
  if (callbacks.complete) callbacks.complete(exit_code_);
  boost::system::error_code ignored;
  if (!output_closed_) output_.close(ignored);
}

void RunningCommand::terminate() {
  // Cleared first, so no output or completion is reported from here on.
  callbacks_ = {};
  if (finished_) return;
  finished_ = true;
  ::kill(-pid_, SIGTERM);
  spdlog::info("ended command process group {}", pid_);
  kill_timer_.expires_after(2s);
  // The group gets two seconds to react to SIGTERM. This handler also reaps the shell, as the exit
  // poll is cancelled below; the wait is short because SIGKILL cannot be caught.
  kill_timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
    ::kill(-self->pid_, SIGKILL);
    if (!self->exited_ && ::waitpid(self->pid_, nullptr, 0) == self->pid_) self->exited_ = true;
    boost::system::error_code ignored;
    self->output_.close(ignored);
  });
  // Keep reaping so the shell does not stay a zombie.
  exit_poll_.cancel();
}

}  // namespace brenvar::server
