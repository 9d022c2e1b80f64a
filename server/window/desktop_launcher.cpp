#include "window/desktop_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/runtime_address.hpp"
#include "processes/child_descriptors.hpp"

extern char** environ;

namespace brenvar::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path desktop_executable(const std::optional<std::string>& override_path) {
  if (override_path && !override_path->empty()) return *override_path;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : self.parent_path()) / "mcp-brenvar-desktop";
}

DesktopLauncher::DesktopLauncher(fs::path executable, std::string web_url)
    : executable_(std::move(executable)), web_url_(std::move(web_url)) {}

bool DesktopLauncher::launch() {
  if (last_launch_ && std::chrono::steady_clock::now() - *last_launch_ < 15s &&
      ::kill(last_pid_, 0) == 0) {
    spdlog::info("the desktop window is still starting; not starting another");
    return true;
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "MCP_WEB_URL=", 12) != 0) environment.emplace_back(*entry);
  environment.push_back("MCP_WEB_URL=" + web_url_);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  close_all_above_standard(actions);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

  std::string program = executable_.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    spdlog::error("cannot start the desktop window {}: {} (set MCP_BRENVAR_DESKTOP to its path)",
                  program, std::strerror(error));
    return false;
  }
  spdlog::info("started the desktop window {} (pid {}) on {}", program, pid,
               runtime_address::hide_key(web_url_));
  last_launch_ = std::chrono::steady_clock::now();
  last_pid_ = pid;
  // Reap it when it closes; it outlives nothing of ours.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace brenvar::server
