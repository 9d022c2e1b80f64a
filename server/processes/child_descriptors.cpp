/*
 * Limits what started programs inherit and checks how many descriptors this process may still
 * open. The two inheritance functions log a failure and return nothing, so their callers cannot
 * react to it.
 */
#include "processes/child_descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <filesystem>

namespace brenvar::server {

void keep_from_children(int fd) {
  // The present flags are read first, so that adding FD_CLOEXEC keeps the others.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    spdlog::warn("cannot mark descriptor {} close-on-exec: {}", fd, std::strerror(errno));
}

void close_all_above_standard(posix_spawn_file_actions_t& actions) {
  if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3); error != 0)
    spdlog::warn("started programs may inherit descriptors: {}", std::strerror(error));
}

}  // namespace brenvar::server

namespace brenvar::server {

bool descriptors_to_spare(unsigned reserve) {
  struct rlimit limit{};
  // An unreadable or infinite limit counts as room to spare.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // With a limit of 1024 and a reserve of 100, a count of 923 still passes and 924 does not.
  std::size_t open = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  // The listing held one descriptor of its own while it counted.
  return open + reserve < limit.rlim_cur;
}

}  // namespace brenvar::server
