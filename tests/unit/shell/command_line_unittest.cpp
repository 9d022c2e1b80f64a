// The shell's arguments: it runs with none, answers --version and --help, and
// refuses anything else before it opens a window.
#include "core/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvar {
namespace {

TEST(ShellCommandLine, RunsAnswersOrRefuses) {
  struct Case {
    std::vector<std::string_view> args;
    ShellAction action;
    std::string refused;
  } cases[] = {
      {{}, ShellAction::Run, ""},
      {{"--version"}, ShellAction::PrintVersion, ""},
      {{"--version", "--version"}, ShellAction::PrintVersion, ""},
      {{"--help"}, ShellAction::PrintHelp, ""},
      {{"-h"}, ShellAction::PrintHelp, ""},
      // Help is asked for by someone who is unsure of the rest of the line.
      {{"--bogus", "--help"}, ShellAction::PrintHelp, ""},
      {{"--version", "--help"}, ShellAction::PrintHelp, ""},
      // A launcher that passes a file or address (%U) must not open a window
      // that silently ignores it; the first wrong argument is the one named.
      {{"http://127.0.0.1:8765"}, ShellAction::Refuse, "http://127.0.0.1:8765"},
      {{"--version", "--port", "9"}, ShellAction::Refuse, "--port"},
      {{"-v"}, ShellAction::Refuse, "-v"},
      {{""}, ShellAction::Refuse, "''"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (auto arg : c.args) trace += std::string(arg) + ' ';
    SCOPED_TRACE(trace);
    const auto line = parse_shell_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.refused, c.refused);
  }
}

}  // namespace
}  // namespace brenvar
