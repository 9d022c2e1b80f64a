#include "core/command_line.hpp"

namespace brenvar {

ShellCommandLine parse_shell_command_line(const std::vector<std::string_view>& args) {
  bool version = false;
  std::string refused;
  for (auto arg : args) {
    // Help wins over everything else on the line, a wrong argument included.
    if (arg == "--help" || arg == "-h") return {ShellAction::PrintHelp, {}};
    if (arg == "--version") {
      version = true;
    } else if (refused.empty()) {
      refused = arg.empty() ? std::string("''") : std::string(arg);
    }
  }
  if (!refused.empty()) return {ShellAction::Refuse, refused};
  return {version ? ShellAction::PrintVersion : ShellAction::Run, {}};
}

}  // namespace brenvar
