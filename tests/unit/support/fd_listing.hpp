#pragma once

// What a started program inherited from us: descriptors the test leaves
// open without close-on-exec, and the program's own `ls -l /proc/self/fd`
// read back.

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace brenvar::server::testing {

// Each open descriptor and what it points at, without the directory ls
// opened to list them.
inline std::map<int, std::string> inherited_descriptors(const std::string& ls_output) {
  static const std::regex entry(R"( (\d+) -> (.*)$)");
  static const std::regex own_listing(R"(^/proc/\d+/fd$)");
  std::map<int, std::string> descriptors;
  std::istringstream lines(ls_output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, entry) && !std::regex_match(match[2].str(), own_listing))
      descriptors[std::stoi(match[1].str())] = match[2].str();
  }
  return descriptors;
}

// A socket and a pipe opened the way a library might: without close-on-exec.
class LeakyDescriptors {
 public:
  LeakyDescriptors() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::pipe(pipe_) != 0) pipe_[0] = pipe_[1] = -1;
  }
  ~LeakyDescriptors() {
    for (int fd : {socket_, pipe_[0], pipe_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return socket_ >= 0 && pipe_[0] >= 0; }

 private:
  int socket_ = -1;
  int pipe_[2] = {-1, -1};
};

}  // namespace brenvar::server::testing
