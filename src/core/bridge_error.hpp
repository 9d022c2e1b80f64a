// The bridge's standard failures. Every call from a page is settled: with a
// result, or with one of these as the rejection text.
#pragma once

#include <string>
#include <string_view>

namespace brenvar {

struct BridgeError {
  enum class Kind { UnknownCommand, InvalidArgument, NotPermitted, Failed };
  Kind kind;
  std::string message;

  static BridgeError unknown_command(std::string_view command);
  static BridgeError missing_argument(std::string_view command, std::string_view key,
                                      std::string_view expected);
  static BridgeError wrong_argument_type(std::string_view command, std::string_view key,
                                         std::string_view expected);
  static BridgeError not_permitted(std::string_view command, std::string_view why);
  static BridgeError failed(std::string_view command, std::string_view why);
};

}  // namespace brenvar
