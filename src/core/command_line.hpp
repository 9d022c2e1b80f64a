// The shell's own arguments. It takes none for its work (the backend's
// address comes from the environment); --version and --help answer and exit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenvar {

enum class ShellAction { Run, PrintVersion, PrintHelp, Refuse };

struct ShellCommandLine {
  ShellAction action = ShellAction::Run;
  std::string refused;  // the argument that was not understood
};

// `args` without the program name.
ShellCommandLine parse_shell_command_line(const std::vector<std::string_view>& args);

}  // namespace brenvar
