// Answers every message a page sends through the bridge. A message is JSON
// text: {"cmd": name, "args": {...}} for a command, {"close": true} for the
// page's own window.close(). Every command gets a result or a BridgeError.
#pragma once

#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/platform_host.hpp"
#include "core/shell_commands.hpp"

namespace brenvar {

class Bridge {
 public:
  Bridge(const AppState& state, EnvReader backend_url, LinePrinter print_line,
         PlatformHost& host, bool devtools_enabled = false);

  CommandResult handle(std::string_view message);

 private:
  CommandResult run(const std::string& command, const nlohmann::json& args);
  CommandResult run_event(const std::string& command, const nlohmann::json& args);
  CommandResult run_platform(const std::string& command, const nlohmann::json& args);
  CommandResult read_clipboard_image(const std::string& command, const nlohmann::json& args);

  ShellCommandContext shell_;
  PlatformHost& host_;
  bool devtools_enabled_;
  long long next_listener_id_ = 1;
};

}  // namespace brenvar
