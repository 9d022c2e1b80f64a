// The permission table of platform commands for the window "main". Commands
// are named "group:command"; the five shell commands are not in it.
#pragma once

#include <span>
#include <string_view>

namespace brenvar {

struct PermissionGroup {
  std::string_view group;  // the prefix before ':'
  std::string_view title;
  std::span<const std::string_view> allowed;
};

std::span<const PermissionGroup> permission_table();

enum class CommandAccess {
  Allowed,      // listed for the window
  Refused,      // a command of a listed group the table leaves out (close, resize, ...)
  Unknown,      // no group of that name
};

CommandAccess command_access(std::string_view window_label, std::string_view command);

}  // namespace brenvar
