/*
 * Hands the arguments after the program name to the parser and acts on the result. Version and
 * help go to standard output with status 0, and a refused argument goes to standard error with
 * status 2. Otherwise the exit status is that of run_shell.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line_help.hpp"
#include "common/version.hpp"
#include "core/command_line.hpp"
#include "main/shell_app.hpp"

namespace {

void print(std::FILE* stream, std::string_view text) {
  // Written by length, since a string_view need not end in a NUL.
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto line = brenvar::parse_shell_command_line(args);
  switch (line.action) {
    case brenvar::ShellAction::PrintVersion:
      print(stdout, "mcp-brenvar-desktop " + std::string(brenvar::kVersion) + "\n");
      return 0;
    case brenvar::ShellAction::PrintHelp:
      print(stdout, brenvar::command_line::kDesktopHelp);
      return 0;
    case brenvar::ShellAction::Refuse:
      print(stderr, "mcp-brenvar-desktop: unknown argument '" + line.refused + "'\n");
      print(stderr, brenvar::command_line::kDesktopUsage);
      return 2;
    case brenvar::ShellAction::Run:
      break;
  }
  return brenvar::run_shell();
}
