// What each program says about its command line: the full --help text and
// the usage lines shown after a wrong argument. Generated at build time from
// common/command-line.json, the table the manual pages also come from.
#pragma once

#include <string_view>

namespace brenvar::command_line {

extern const std::string_view kServerHelp;
extern const std::string_view kServerUsage;
extern const std::string_view kDesktopHelp;
extern const std::string_view kDesktopUsage;

}  // namespace brenvar::command_line
