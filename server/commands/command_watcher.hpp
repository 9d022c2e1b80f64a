#pragma once

// Ends the commands of a server that died. The server's own stop ends its
// commands; a server killed with SIGKILL or crashed does nothing more, so a
// small process started beside it holds the read end of a pipe whose only
// write end the server keeps (close-on-exec, so no command inherits it).
// When the pipe closes the server is gone, however it went, and the watcher
// ends the groups the server recorded, then exits.
//
// Chosen over a child subreaper, which dies with the server and orphans the
// commands again, and over a cgroup, which needs a delegated hierarchy that
// a desktop session does not always give. The record on disk also lets a
// start end what a run left when its watcher was killed as well.

#include <filesystem>
#include <string>
#include <string_view>

namespace brenvar::server {

// Starts `SERVER watch-commands RECORD_DIR RUN_ID` for this run. Logs a
// warning and returns false when it cannot.
bool start_command_watcher(const std::filesystem::path& record_dir, const std::string& run_id);

// The watcher's main, after the mode word: RECORD_DIR RUN_ID.
int run_command_watcher(int argc, char** argv);

// Ends the recorded groups of every run in `record_dir` whose server is
// gone, except `own_run_id`, and removes their records. Returns how many
// groups it signalled.
int end_leftover_commands(const std::filesystem::path& record_dir, std::string_view own_run_id);

}  // namespace brenvar::server
