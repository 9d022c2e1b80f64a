/*
 * Spawns the window program with the service address in its environment and its output on a pipe,
 * then follows it with two detached threads. One copies the pipe to standard error and keeps the
 * last line; the other reaps the process, logs the exit and posts a failure text to the
 * io_context. The threads hold the shared state by shared_ptr, so they may outlive the launcher,
 * whose destructor clears `io` to silence them.
 */
#include "window/desktop_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime_address.hpp"
#include "processes/child_descriptors.hpp"

extern char** environ;

namespace brenvar::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path desktop_executable(const std::optional<std::string>& override_path) {
  // An empty override counts as unset.
  if (override_path && !override_path->empty()) return *override_path;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : self.parent_path()) / "mcp-brenvar-desktop";
}

std::string window_start_failure_text(const fs::path& program, const std::string& reason) {
  return "The feedback window could not be started: " + program.string() + ": " + reason +
         ". Install mcp-brenvar-desktop beside mcp-brenvar-server, or set MCP_BRENVAR_DESKTOP "
         "in this server's environment to the window's full path, then call again.";
}

// Builds one sentence from the parts that apply: exit code 1 with a display and no last line gives
// "exited with status 1 before it showed the session." and then the pointer to the log.
std::string window_exit_failure_text(const fs::path& program, const WindowExit& exit,
                                     bool has_display) {
  std::string text = "The feedback window could not open, so the user never saw this request";
  if (!has_display) text += ": no graphical display: set DISPLAY or WAYLAND_DISPLAY";
  text += ". The window " + program.string() +
          (exit.signal != 0 ? " was ended by signal " + std::to_string(exit.signal)
                            : " exited with status " + std::to_string(exit.exit_code)) +
          " before it showed the session";
  text += exit.last_line.empty() ? "." : ", saying: " + exit.last_line;
  if (has_display) text += " Its full output is in this server's log.";
  return text;
}

bool names_a_display(const std::function<std::optional<std::string>(const char*)>& lookup) {
  // A variable that is set but empty names no display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (auto value = lookup(name); value && !value->empty()) return true;
  return false;
}

// What the watcher threads of the windows share with the launcher. The
// launcher may go before a window it started: it then hears of it no more,
// and says nothing of it either (the process may be ending, its logger with it).
struct DesktopLauncher::Shared {
  // Guards the count, `io` and `has_display`, which the launcher and the watcher threads both
  // touch.
  std::mutex mutex;
  std::condition_variable windows_ended;
  int running_windows = 0;
  boost::asio::io_context* io = nullptr;  // null once the launcher is gone
  std::function<void(std::string)> on_failure;
  fs::path program;
  bool has_display = true;
};

DesktopLauncher::DesktopLauncher(boost::asio::io_context& io, fs::path executable,
                                 std::string web_url, std::function<void(std::string)> on_failure)
    : executable_(std::move(executable)),
      web_url_(std::move(web_url)),
      shared_(std::make_shared<Shared>()) {
  shared_->io = &io;
  shared_->on_failure = std::move(on_failure);
  shared_->program = executable_;
}

DesktopLauncher::~DesktopLauncher() {
  // Taking the mutex waits out a watcher that is logging or posting, so none uses `io` after this
  // returns.
  std::lock_guard lock(shared_->mutex);
  shared_->io = nullptr;
}

bool DesktopLauncher::await_windows(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // A watcher lowers the count and logs under one hold of the mutex, so whoever sees zero here
  // finds the exits already logged.
  return shared_->windows_ended.wait_for(lock, limit,
                                         [&] { return shared_->running_windows == 0; });
}

std::optional<std::string> DesktopLauncher::launch() {
  // Signal 0 only probes whether the process exists. A second call 10 s after a start does nothing
  // while that window lives; after 15 s, or once it has been reaped, a new one is started.
  if (last_launch_ && std::chrono::steady_clock::now() - *last_launch_ < 15s &&
      ::kill(last_pid_, 0) == 0) {
    spdlog::info("the desktop window is still starting; not starting another");
    return std::nullopt;
  }

  std::vector<std::string> environment;
  // 12 is the length of "MCP_WEB_URL=". An inherited entry is dropped so that the window finds
  // only the address added below.
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "MCP_WEB_URL=", 12) != 0) environment.emplace_back(*entry);
  environment.push_back("MCP_WEB_URL=" + web_url_);
  std::vector<char*> envp;
  // These pointers reach into the strings of `environment`, which must stay unchanged until the
  // spawn.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->has_display = names_a_display([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      return value ? std::optional<std::string>(value) : std::nullopt;
    });
  }

  // Its output passes through us, so the line that says why it could not
  // open reaches the agent too.
  int output[2];
  // Close-on-exec keeps both ends out of other programs; the copies made by dup2 for the window do
  // not carry the flag. Our own write end is closed after the spawn, or the reader would never see
  // the end of the output.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    const std::string reason = std::strerror(errno);
    spdlog::error("cannot start the desktop window {}: {}", executable_.string(), reason);
    return window_start_failure_text(executable_, reason);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  // File actions run in the order they were added, so this must follow the two copies of the
  // pipe's write end.
  close_all_above_standard(actions);
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives exec, so without this the window would start with whatever signals the
  // calling thread blocks.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  std::string program = executable_.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // The error number is the return value; errno is not the place to look.
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  if (error != 0) {
    ::close(output[0]);
    spdlog::error("cannot start the desktop window {}: {} (set MCP_BRENVAR_DESKTOP to its path)",
                  program, std::strerror(error));
    return window_start_failure_text(executable_, std::strerror(error));
  }
  spdlog::info("started the desktop window {} (pid {}) on {}", program, pid,
               runtime_address::hide_key(web_url_));
  // Recorded only after a successful spawn, so a failed start can be tried again at once.
  last_launch_ = std::chrono::steady_clock::now();
  last_pid_ = pid;
  // From here the read end belongs to the passing thread, which closes it.
  watch(pid, output[0]);
  return std::nullopt;
}

namespace {

// The window's output on its way to our standard error, and its last line.
struct PassedOutput {
  std::mutex mutex;
  std::condition_variable ended_signal;
  std::string partial;
  std::string last_line;
  bool ended = false;

  // A read may stop in the middle of a line, so the rest waits in `partial`: "cannot o" and then
  // "pen\n\n" leave "cannot open" as the last line, because blank lines do not replace it.
  void take(const char* bytes, std::size_t size) {
    std::lock_guard lock(mutex);
    partial.append(bytes, size);
    for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
      std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") != std::string::npos) last_line = std::move(line);
    }
  }
  std::string final_line() {
    std::lock_guard lock(mutex);
    // Text without a closing newline is newer than any whole line, so it wins unless it is blank.
    return partial.find_first_not_of(" \t\r") != std::string::npos ? partial : last_line;
  }
};

void pass_on(int fd, const std::shared_ptr<PassedOutput>& output) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t step = ::write(STDERR_FILENO, buffer + written, got - written);
      if (step < 0 && errno == EINTR) continue;
      // A failed write gives up this chunk only. Reading goes on, so the window does not block on
      // a full pipe and its last line is still kept.
      if (step <= 0) break;
      written += step;
    }
    output->take(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::lock_guard lock(output->mutex);
  output->ended = true;
  output->ended_signal.notify_all();
}

}  // namespace

// One thread passes the window's output on until nothing holds its pipe;
// another reaps the window. A program the window opened (a browser for a
// link) may hold the pipe long after the window is gone, so the exit is not
// made to wait for the output's end beyond a moment.
void DesktopLauncher::watch(int pid, int output_fd) {
  auto output = std::make_shared<PassedOutput>();
  {
    // Counted before the threads exist, so a quick exit cannot lower the count first.
    std::lock_guard lock(shared_->mutex);
    ++shared_->running_windows;
  }
  std::thread([output_fd, output] { pass_on(output_fd, output); }).detach();
  std::thread([pid, output, shared = shared_] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::unique_lock lock(output->mutex);
      // The process can be reaped before its last bytes have been read; this gives the other
      // thread time to take them.
      output->ended_signal.wait_for(lock, 300ms, [&] { return output->ended; });
    }
    // Each status macro is valid only for its own kind of ending: exit code 3 gives {pid, 3, 0},
    // signal 11 gives {pid, 0, 11}.
    WindowExit ended{pid, WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0, output->final_line()};
    std::lock_guard held(shared->mutex);
    --shared->running_windows;
    shared->windows_ended.notify_all();
    if (shared->io == nullptr) return;
    if (ended.signal != 0)
      spdlog::info("the desktop window (pid {}) ended by signal {}", pid, ended.signal);
    else
      spdlog::info("the desktop window (pid {}) exited with status {}", pid, ended.exit_code);
    if (!ended.failed() || !shared->on_failure) return;
    // The text is built here, while the mutex still guards `has_display`; only the finished string
    // travels to the io_context.
    boost::asio::post(*shared->io, [shared, text = window_exit_failure_text(
                                                shared->program, ended, shared->has_display)] {
      std::function<void(std::string)> report;
      {
        std::lock_guard lock(shared->mutex);
        // The launcher may have gone between the post and this call, so `io` is checked again.
        if (shared->io == nullptr) return;
        report = shared->on_failure;
      }
      // Called on a copy with the mutex released, since a callback that came back into the
      // launcher would otherwise lock it twice.
      report(text);
    });
  }).detach();
}

}  // namespace brenvar::server
