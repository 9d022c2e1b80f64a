/*
 * Answers the shell's own commands from the context it is given: the getters return the backend
 * address or a field of the state, the setters check one argument, print it and answer null. The
 * state is a const reference, so no command here changes it.
 */
#include "core/shell_commands.hpp"

#include <array>

namespace brenvar {

namespace {

using nlohmann::json;

// A name added here also needs a branch in run_shell_command, or is_shell_command accepts a name
// that gets nullopt there.
constexpr std::array<std::string_view, 5> kShellCommands = {
    "get_backend_url", "get_web_url", "set_web_url", "is_desktop_mode", "set_desktop_mode"};

// The argument `key` of `args`, checked with `is_right_type`; a missing key
// and a key of the wrong type are both argument errors naming command and key.
template <typename Check>
std::variant<const json*, BridgeError> argument(std::string_view command, const json& args,
                                                const char* key, const char* expected,
                                                Check is_right_type) {
  // JSON null counts as missing: for "url", {"url": null} gives missing_argument and {"url": 5}
  // gives wrong_argument_type.
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) {
    return BridgeError::missing_argument(command, key, expected);
  }
  const json& value = args.at(key);
  if (!is_right_type(value)) return BridgeError::wrong_argument_type(command, key, expected);
  // Points into args, so it is valid only while args lives; the callers copy the value out at
  // once.
  return &value;
}

}  // namespace

bool is_shell_command(std::string_view name) {
  for (auto known : kShellCommands) {
    if (name == known) return true;
  }
  return false;
}

std::optional<CommandResult> run_shell_command(std::string_view name, const json& args,
                                               const ShellCommandContext& context) {
  if (name == "get_backend_url") {
    auto value = context.backend_url();
    // Only nullopt brings the default address; an empty text is returned as it is.
    return json(value ? *value : std::string(kDefaultBackendUrl));
  }
  if (name == "get_web_url") return json(context.state.web_url);
  if (name == "is_desktop_mode") return json(context.state.desktop_mode);
  if (name == "set_web_url") {
    auto url = argument(name, args, "url", "a text", [](const json& v) { return v.is_string(); });
    if (auto* error = std::get_if<BridgeError>(&url)) return *error;
    context.print_line("設置 Web URL: " + std::get<const json*>(url)->get<std::string>());
    return json(nullptr);
  }
  if (name == "set_desktop_mode") {
    auto enabled =
        argument(name, args, "enabled", "a boolean", [](const json& v) { return v.is_boolean(); });
    if (auto* error = std::get_if<BridgeError>(&enabled)) return *error;
    const bool on = std::get<const json*>(enabled)->get<bool>();
    context.print_line(std::string("設置桌面模式: ") + (on ? "true" : "false"));
    return json(nullptr);
  }
  return std::nullopt;
}

}  // namespace brenvar
