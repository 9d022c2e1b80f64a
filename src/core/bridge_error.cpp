/*
 * Builds the rejection texts for failed page calls, each from the command's name and a reason, so
 * that like failures read alike. The factories just return a value; sending it is left to the
 * caller.
 */
#include "core/bridge_error.hpp"

namespace brenvar {

namespace {

// Built up in place: GCC 12 warns (-Wrestrict, wrongly) on "`" + std::string(...).
std::string quoted(std::string_view text) {
  std::string out;
  // Two more bytes for the backticks.
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace

BridgeError BridgeError::unknown_command(std::string_view command) {
  return {Kind::UnknownCommand,
          "unknown command " + quoted(command) + ": the desktop shell offers no command of this name"};
}

// Shares Kind::InvalidArgument with wrong_argument_type(), so just the text tells a missing key
// from a bad one. For the key "url" and the expectation "a text" it ends with the quoted key, then
// "(a text)".
BridgeError BridgeError::missing_argument(std::string_view command, std::string_view key,
                                          std::string_view expected) {
  return {Kind::InvalidArgument, "invalid arguments for command " + quoted(command) +
                                     ": missing required key " + quoted(key) + " (" +
                                     std::string(expected) + ")"};
}

BridgeError BridgeError::wrong_argument_type(std::string_view command, std::string_view key,
                                             std::string_view expected) {
  return {Kind::InvalidArgument, "invalid arguments for command " + quoted(command) + ": key " +
                                     quoted(key) + " must be " + std::string(expected)};
}

BridgeError BridgeError::not_permitted(std::string_view command, std::string_view why) {
  return {Kind::NotPermitted, "command " + quoted(command) + " not allowed: " + std::string(why)};
}

BridgeError BridgeError::failed(std::string_view command, std::string_view why) {
  return {Kind::Failed, "command " + quoted(command) + " failed: " + std::string(why)};
}

}  // namespace brenvar
