#pragma once

// What the programs we start may inherit: standard input, output and error,
// nothing else. A window that kept our listening socket would hold the port
// after we exit, and the next server would find it taken.

#include <spawn.h>

namespace brenvar::server {

// Marks a descriptor close-on-exec, for those a library opens without it
// (Asio's acceptor and accepted sockets).
void keep_from_children(int fd);

// Adds to `actions` the closing of every descriptor above standard error, so
// the child gets only 0, 1 and 2 whoever opened the rest and however. Goes
// after the actions that set up 0, 1 and 2.
void close_all_above_standard(posix_spawn_file_actions_t& actions);

// Whether this process has more than `reserve` descriptors left under its
// limit. Connections stop being taken before that point: the rest is for
// the database, the commands' pipes, and the sanitizers, whose checks open
// pipes of their own and report a false fault when they cannot.
bool descriptors_to_spare(unsigned reserve);

}  // namespace brenvar::server
