/*
 * Keeps a second process beside the server that ends the run's commands once the server is gone.
 * start_command_watcher spawns this same program with a pipe's read end as its standard input and
 * leaves the write end open; run_command_watcher first clears what earlier runs left, then blocks
 * on that input until it closes. Both cleanups go through end_run, which needs a run id and its
 * record. The record's file name is the run id, so listing the folder is enough to find the runs
 * that left something.
 */
#include "commands/command_watcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands/command_groups.hpp"
#include "common/runtime_address.hpp"
#include "commands/group_ending.hpp"
#include "processes/child_descriptors.hpp"
#include "processes/process_table.hpp"
#include "storage/stale_temporaries.hpp"

extern char** environ;

namespace brenvar::server {
namespace fs = std::filesystem;

bool start_command_watcher(const fs::path& record_dir, const std::string& run_id) {
  if (record_dir.empty()) return false;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    spdlog::warn("no command watcher ({}): a killed server would leave its commands running",
                 std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The copy on descriptor 0 loses close-on-exec, so it is the one pipe end the watcher keeps. It
  // has to be made before the descriptors above standard error are closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  close_all_above_standard(actions);
  // Its own group: a Ctrl+C or a signal to the server's group leaves it to
  // do its work.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  const std::string dir = record_dir.string();
  const char* argv[] = {"mcp-brenvar-server", "watch-commands", dir.c_str(), run_id.c_str(),
                        nullptr};
  pid_t pid = 0;
  // /proc/self/exe starts the binary that is running now, whatever argv[0] or the search path
  // would lead to.
  int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes,
                          const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[0]);
  // posix_spawn returns its error number instead of setting errno, hence strerror(error) here and
  // strerror(errno) for the pipe.
  if (error != 0) {
    ::close(pipe_fds[1]);
    spdlog::warn("no command watcher ({}): a killed server would leave its commands running",
                 std::strerror(error));
    return false;
  }
  // pipe_fds[1] stays open, unread, until this process ends.
  spdlog::debug("command watcher {} started", pid);
  return true;
}

namespace {

// Only a regular file of ours, never through a link.
std::vector<RecordedGroup> read_record(const fs::path& file) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the checks on the opened descriptor then
  // turn away whatever is not a regular file of this user. Each refusal or failure ends as an
  // empty list.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
    char buffer[4096];
    ssize_t got = 0;
    // The size is tested before each read, so a huge file stops the loop soon after 1 MiB.
    while (text.size() < 1024 * 1024 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return parse_group_record(text);
}

// An unreadable or missing record does not stop the work, since the marker search needs only the
// run id. The record is removed last: if this process dies halfway, a later start still finds the
// run.
int end_run(const fs::path& record_file, const std::string& run_id) {
  int ended = end_groups_now(read_record(record_file), run_marker(run_id),
                             CommandGroups::kGrace);
  // What left its group: `setsid cmd &` and the like.
  ended += end_marked_processes(run_marker(run_id), CommandGroups::kGrace);
  ::unlink(record_file.c_str());
  return ended;
}

}  // namespace

int end_leftover_commands(const fs::path& record_dir, std::string_view own_run_id) {
  int ended = 0;
  std::error_code ec;
  if (auto problem = runtime_address::folder_problem(record_dir, ::getuid())) {
    // A folder that does not exist is the plain case of nothing recorded and is not logged.
    if (fs::exists(record_dir, ec) || fs::is_symlink(record_dir, ec))
      spdlog::error("the command records are not read: {}; remove it or make it yours with mode 0700",
                    *problem);
    return 0;
  }
  remove_stale_temporaries(record_dir);
  for (const auto& entry : fs::directory_iterator(record_dir, ec)) {
    const std::string run_id = entry.path().filename().string();
    // The own run is still starting or being watched, a temporary is a record not yet renamed into
    // place, and a live run ends its commands itself.
    if (run_id == own_run_id || temporary_owner(run_id) || run_is_alive(run_id)) continue;
    int count = end_run(entry.path(), run_id);
    if (count > 0)
      spdlog::info("ended {} command process group(s) and process(es) left by a server that is gone",
                   count);
    ended += count;
  }
  return ended;
}

int run_command_watcher(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: mcp-brenvar-server watch-commands RECORD_DIR RUN_ID (started by the server)\n",
               stderr);
    return 2;
  }
  // The watcher has to outlive a Ctrl+C or a closed terminal that may take the server down.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  const fs::path record_dir = argv[2];
  const std::string run_id = argv[3];
  end_leftover_commands(record_dir, run_id);

  char byte;
  for (;;) {
    auto n = ::read(0, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    // Bytes are thrown away; what counts is the 0 that read returns when the last write end
    // closes. An error other than EINTR ends the wait as well.
    if (n <= 0) break;
  }
  // The server is gone. After a clean stop its record is already removed.
  // In a folder that is not ours no record is read: the marker alone
  // still finds the run's processes.
  if (runtime_address::folder_problem(record_dir, ::getuid())) {
    end_marked_processes(run_marker(run_id), CommandGroups::kGrace);
    return 0;
  }
  if (int count = end_run(record_dir / run_id, run_id); count > 0)
    spdlog::warn("the server stopped without ending its commands; ended {} process group(s)", count);
  remove_stale_temporaries(record_dir);
  return 0;
}

}  // namespace brenvar::server
