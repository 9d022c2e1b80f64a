#include "processes/child_descriptors.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace brenvar::server {

void keep_from_children(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    spdlog::warn("cannot mark descriptor {} close-on-exec: {}", fd, std::strerror(errno));
}

void close_all_above_standard(posix_spawn_file_actions_t& actions) {
  if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3); error != 0)
    spdlog::warn("started programs may inherit descriptors: {}", std::strerror(error));
}

}  // namespace brenvar::server
