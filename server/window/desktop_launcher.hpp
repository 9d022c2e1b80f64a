#pragma once

// Starts the desktop window on the web service when a session opens and no
// page is there to show it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace brenvar::server {

// The shell to start: $MCP_BRENVAR_DESKTOP when set, else
// mcp-brenvar-desktop beside the running server executable.
std::filesystem::path desktop_executable(const std::optional<std::string>& override_path);

class DesktopLauncher {
 public:
  DesktopLauncher(std::filesystem::path executable, std::string web_url);

  // Starts the shell detached (own session, no shell command line, its
  // standard output sent to our standard error so an MCP channel on our
  // standard output stays clean, no other descriptor of ours). A window
  // started moments ago that has not connected yet is not started twice.
  // Returns false, with a log line, when it could not be started.
  bool launch();

 private:
  std::filesystem::path executable_;
  std::string web_url_;
  std::optional<std::chrono::steady_clock::time_point> last_launch_;
  int last_pid_ = 0;
};

}  // namespace brenvar::server
