#pragma once

// Text from outside (a page, an agent, a command) on its way into a log
// line: control characters are written as escapes, so a value with a line
// break cannot start a line of its own that reads like ours.

#include <string>
#include <string_view>

namespace brenvar::server {

// "\n", "\r" and "\t" as such, every other byte below 0x20 and 0x7f as
// "\xNN"; a backslash stays one. Other bytes, UTF-8 included, pass unchanged.
std::string escape_control(std::string_view text);

}  // namespace brenvar::server
