#pragma once

// Starts the desktop window on the web service when a session opens and no
// page is there to show it, and reports how each window it started ended.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brenvar::server {

// The shell to start: $MCP_BRENVAR_DESKTOP when set, else
// mcp-brenvar-desktop beside the running server executable.
std::filesystem::path desktop_executable(const std::optional<std::string>& override_path);

// How one window the launcher started ended.
struct WindowExit {
  int pid = 0;
  int exit_code = 0;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string last_line;  // the last line it wrote, often why it could not open
  bool failed() const { return signal != 0 || exit_code != 0; }
};

// What the agent reads when the window could not show its session: the
// program, the cause and what to do.
std::string window_start_failure_text(const std::filesystem::path& program,
                                      const std::string& reason);
std::string window_exit_failure_text(const std::filesystem::path& program, const WindowExit& exit,
                                     bool has_display);

// Whether an environment names a graphical display for GTK to open.
bool names_a_display(const std::function<std::optional<std::string>(const char*)>& lookup);

class DesktopLauncher {
 public:
  // `on_failure` runs on the io_context's thread with the text for the agent
  // when a window it started ends with an error.
  DesktopLauncher(boost::asio::io_context& io, std::filesystem::path executable,
                  std::string web_url, std::function<void(std::string)> on_failure = {});
  ~DesktopLauncher();
  DesktopLauncher(const DesktopLauncher&) = delete;
  DesktopLauncher& operator=(const DesktopLauncher&) = delete;

  // Starts the shell detached (own session, no shell command line, no other
  // descriptor of ours, its output passed through to our standard error so
  // an MCP channel on our standard output stays clean). A window started
  // moments ago that has not connected yet is not started twice. Returns
  // the text for the agent when it could not be started.
  std::optional<std::string> launch();

  // Waits until every window it started has ended and been logged, or
  // `limit` has passed; true when none runs.
  bool await_windows(std::chrono::milliseconds limit);

 private:
  struct Shared;
  void watch(int pid, int output_fd);

  std::filesystem::path executable_;
  std::string web_url_;
  std::shared_ptr<Shared> shared_;
  std::optional<std::chrono::steady_clock::time_point> last_launch_;
  int last_pid_ = 0;
};

}  // namespace brenvar::server
